// Flip and reset of a 20,000-node screen: 200 panels, each with a plain label, a rich label with
// margins, an input field (area and two inner labels), a "NoFlip" icon and plain images. Reports
// the time per node of one flip (at once) followed by its reset.
#include <benchmark/benchmark.h>

#include "host/engine/game_object.h"
#include "host/engine/player_loop.h"
#include "host/ui/rich_input_field.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/text.h"
#include "ui/flip/ui_flip_component.h"

namespace {

using corvane::host::engine::GameObject;
using corvane::host::engine::Transform;

constexpr int kPanels = 200;
constexpr int kNodesPerPanel = 100;

GameObject* BuildScreen() {
  GameObject* root = GameObject::CreateUI("Screen");
  for (int p = 0; p < kPanels; ++p) {
    GameObject* panel = GameObject::CreateUI("Panel", root->transform());
    Transform* t = panel->transform();
    int made = 1;
    // Rows of five: plain label, rich label, input field (3 nodes), icon, image... to 100.
    while (made + 8 <= kNodesPerPanel) {
      GameObject::CreateUI("Title", t)->AddComponent<corvane::host::ui::Text>();
      auto* rich =
          GameObject::CreateUI("Body", t)->AddComponent<corvane::host::ui::RichTextLabel>();
      rich->SetMargin({10, 4, 30, 8});
      GameObject* field = GameObject::CreateUI("Input", t);
      field->AddComponent<corvane::host::ui::RichInputField>();
      GameObject* area = GameObject::CreateUI("Text Area", field->transform());
      GameObject::CreateUI("Placeholder", area->transform())
          ->AddComponent<corvane::host::ui::RichTextLabel>();
      GameObject::CreateUI("Text", area->transform())
          ->AddComponent<corvane::host::ui::RichTextLabel>();
      GameObject::CreateUI("Icon", t)->SetTag("NoFlip");
      GameObject::CreateUI("Image", t);
      made += 8;
    }
    while (made < kNodesPerPanel) {
      GameObject::CreateUI("Image", t);
      ++made;
    }
  }
  return root;
}

void BM_FlipAndReset20000Nodes(benchmark::State& state) {
  corvane::host::engine::ResetEngineForTest(true);
  GameObject* root = BuildScreen();
  auto* flip = root->AddComponent<corvane::ui::flip::UIFlipComponent>();
  const std::int64_t nodes = 1 + kPanels * kNodesPerPanel;
  for (auto _ : state) {
    flip->ApplyFlip();
    flip->ResetFlip();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  corvane::host::engine::ResetEngineForTest(true);
}
BENCHMARK(BM_FlipAndReset20000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
