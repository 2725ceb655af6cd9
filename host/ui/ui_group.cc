#include "host/ui/ui_group.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<UIGroup>("UIGroup");
}

}  // namespace corvane::host::ui
