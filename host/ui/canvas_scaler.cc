/*
 * Registers the scaler under its name; the component itself only holds settings.
 */
#include "host/ui/canvas_scaler.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {
namespace {

[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<CanvasScaler>("CanvasScaler");

}  // namespace
}  // namespace corvane::host::ui
