/*
 * Registers the two sizing components under their class names during static initialisation.
 */
#include "ui/localization/localization_set_native_size.h"

#include "host/engine/component_registry.h"

namespace corvane::ui::localization {

namespace {
// The && makes the second registration run only when the first returns true.
[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<LocalizationSpriteExtend>(
        "LocalizationSpriteExtend") &&
    host::engine::ComponentRegistry::Register<LocalizationTextureExtend>(
        "LocalizationTextureExtend");
}  // namespace

}  // namespace corvane::ui::localization
