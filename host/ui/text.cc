/*
 * Registers the text component by name and supplies the shared built-in font.
 */
#include "host/ui/text.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {
namespace {

[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Text>("Text");

}  // namespace

std::shared_ptr<const Font> Font::BuiltinRuntimeFont() {
  // Made on the first call; later calls share it.
  static const std::shared_ptr<const Font> font = std::make_shared<Font>("BuiltinRuntime");
  return font;
}

}  // namespace corvane::host::ui
