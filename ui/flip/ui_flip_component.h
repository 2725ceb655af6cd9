// A flip component mirrors the subtree of its node: it negates the root's scale and lets flip
// handlers and filters counter-transform the nodes that must not read mirrored (labels, input
// fields, filtered nodes). Before it changes a node it records the node's scale, pivot, label
// alignments (and any move a handler makes), so a reset puts every node back exactly.
//
// A batched flip caches every node and flips the root in its first step, then handles
// `batchSize` nodes per step, `batchDelay` seconds of game time apart. A reset stops it; so does
// deactivating the object, which first handles the nodes still waiting.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "host/engine/component.h"
#include "host/engine/object.h"
#include "host/tasks/routine.h"
#include "ui/flip/ui_flip_types.h"

namespace corvane::ui::flip {

class UIFlipComponent : public host::engine::ComponentOf<UIFlipComponent> {
 public:
  // Settings are read when the component is created (handlers, global filters) and when it
  // flips. Without `config` it never flips.
  explicit UIFlipComponent(std::optional<FlipConfig> config = FlipConfig{});
  // Copies the settings, with filters of its own; not the state.
  UIFlipComponent(const UIFlipComponent& other);

  std::optional<FlipConfig> config;
  bool useGlobalFilters = true;
  // By default one TagBasedFilter ("NoFlip").
  std::vector<std::shared_ptr<IFilter>> filters;
  bool debugMode = false;

  // Mirrors the subtree now, or in batches. Reset first: applying twice mirrors the root back.
  void ApplyFlip();
  // Restores every recorded node that still exists and forgets them; stops a running batch.
  void ResetFlip();
  // Brings a subtree added under the flipped root into the flipped state (while the flip state
  // is on and the node is not recorded yet). Null is ignored.
  void AddNodeUIFlip(host::engine::Transform* node);
  // Held once, sorted by priority, highest first (registration order among equals).
  void RegisterFlipHandler(std::shared_ptr<IFlipHandler> handler);
  // Appended unless already held.
  void RegisterFilter(std::shared_ptr<IFilter> filter);

  const std::vector<std::shared_ptr<IFlipHandler>>& FlipHandlers() const noexcept {
    return flip_handlers_;
  }
  bool IsBatchRunning() const { return batch_.IsRunning(); }

 protected:
  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  struct Cached {
    host::engine::Ref<host::engine::Transform> node;
    TransformState state;
    // What handlers moved the node by (the rich-text margins), undone by the reset.
    host::engine::Vector2 anchored_shift;
    host::engine::Vector3 local_shift;
  };

  void ProcessFlipImmediate();
  host::tasks::Routine ProcessFlipBatch();
  // Handles the batch's remaining nodes at once.
  void FinishBatch();
  void StopBatch();
  void CacheTransformState(host::engine::Transform& node);
  void ApplyBaseFlip();
  void ProcessSingleTransform(host::engine::Transform& node);
  void ApplySpecialFlip(host::engine::Transform& node, const FilterConfig& config);
  static void RestoreTransformState(Cached& cached);

  std::vector<std::shared_ptr<IFlipHandler>> flip_handlers_;
  std::unordered_map<std::int64_t, Cached> original_states_;  // by instance id
  host::tasks::RoutineHandle batch_;
  std::vector<host::engine::Ref<host::engine::Transform>> batch_nodes_;
  std::size_t batch_index_ = 0;
};

}  // namespace corvane::ui::flip
