/*
 * Emits the one SimpleTab<TabData> that the header declares extern, and registers DefaultTab by
 * name.
 */
#include "ui/widgets/simple_tab.h"

#include "host/engine/component_registry.h"

namespace corvane::ui::widgets {

template class SimpleTab<TabData>;

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<DefaultTab>("DefaultTab");

}  // namespace

}  // namespace corvane::ui::widgets
