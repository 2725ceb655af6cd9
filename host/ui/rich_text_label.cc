#include "host/ui/rich_text_label.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<RichTextLabel>("RichTextLabel");
}

}  // namespace corvane::host::ui
