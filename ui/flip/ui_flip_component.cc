/*
 * Mirrors a whole screen by negating its root's scale, then counter-flips the nodes that must stay
 * readable. Awake builds the handlers and gathers the filters; ApplyFlip then runs at once or as a
 * routine, and both paths first cache every node's state, then flip the root, then pass each node
 * through the filters and at most one handler. ResetFlip restores nodes from original_states_, so
 * a node has to be cached before anything touches it. ApplyFlip does not undo an earlier flip, so
 * ResetFlip comes before a repeated one.
 */
#include "ui/flip/ui_flip_component.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "host/log/log.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/text.h"
#include "ui/flip/flip_filters.h"
#include "ui/flip/flip_handlers.h"
#include "ui/flip/ui_flip_manager.h"

namespace corvane::ui::flip {

using host::engine::Ref;
using host::engine::Transform;
using host::engine::Vector2;
using host::engine::Vector3;

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<UIFlipComponent>("UIFlipComponent");

// The subtree in pre-order, the child lists read as the walk goes; nodes destroyed on the way
// are not entered.
template <typename F>
void VisitSubtree(Transform& root, F&& visit) {
  // One level of the walk: a node and the index of its next child. With an explicit stack, deep
  // trees do not use up the call stack.
  struct Step {
    Ref<Transform> node;
    int next;
  };
  visit(root);
  if (!root.IsAlive()) return;
  std::vector<Step> stack;
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Transform* t = stack.back().node.get();
    if (!t || stack.back().next >= t->childCount()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the visit, and the entry is looked up afresh each round because
    // push_back may move the stack's storage.
    Transform* child = t->GetChild(stack.back().next++);
    visit(*child);
    if (child->IsAlive()) stack.push_back({child, 0});
  }
}

std::string ScaleText(Vector3 s) { return fmt::format("({:.2f}, {:.2f}, {:.2f})", s.x, s.y, s.z); }

}  // namespace

UIFlipComponent::UIFlipComponent(std::optional<FlipConfig> config) : config(config) {
  filters.push_back(std::make_shared<TagBasedFilter>());
}

// Copies settings and filters only. Handlers, cached states and batch progress belong to one live
// object; Awake builds the handlers anew.
UIFlipComponent::UIFlipComponent(const UIFlipComponent& other)
    : ComponentOf(other),
      config(other.config),
      useGlobalFilters(other.useGlobalFilters),
      debugMode(other.debugMode) {
  filters.reserve(other.filters.size());
  for (const auto& f : other.filters) {
    // Filters that can clone themselves are copied, so changing one object's filter leaves the
    // other's alone; other kinds are shared by both objects.
    if (auto* own = dynamic_cast<const FilterBase*>(f.get())) {
      filters.push_back(own->Clone());
    } else {
      filters.push_back(f);
    }
  }
}

// ---- lifecycle ----

void UIFlipComponent::Awake() {
  flip_handlers_.clear();
  flip_handlers_.reserve(4);
  if (config && config->handleTextElements) {
    flip_handlers_.push_back(std::make_shared<TextFlipHandler>(config->adjustTextAlignment,
                                                               config->enablePivotCorrection));
    flip_handlers_.push_back(std::make_shared<RichTextFlipHandler>(
        config->adjustTextAlignment, config->handleRichTextMargins, config->enablePivotCorrection));
    flip_handlers_.push_back(std::make_shared<RichInputFieldHandler>());
    // Stable, so the built-in handlers, all of priority 10, keep the order above: a node with both
    // label kinds goes to the plain text handler.
    std::stable_sort(flip_handlers_.begin(), flip_handlers_.end(),
                     [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
  }
  UIFlipManager& manager = UIFlipManager::Instance();
  // Added after the component's own filters; as the first match decides, an own filter wins over a
  // global one.
  if (useGlobalFilters)
    for (const auto& f : manager.GlobalFilters()) filters.push_back(f);
  if (debugMode)
    host::log::Info(fmt::format("[UIFlip] 系统初始化完成，注册了 {} 个处理器和 {} 个筛选器",
                                flip_handlers_.size(), filters.size()));
  manager.AddUIFlipComponent(this);
}

void UIFlipComponent::Start() {
  if (!config || !UIFlipManager::Instance().IsFlip()) return;
  // A screen flipped before Start would otherwise be negated twice, and -1 * -1 = 1 shows it
  // unmirrored.
  ResetFlip();
  ApplyFlip();
}

void UIFlipComponent::OnDisable() {
  // The engine stops routines with the object: the nodes still waiting are handled now, so the
  // screen is not left half mirrored.
  if (batch_.IsRunning()) FinishBatch();
  // Must follow FinishBatch, which needs the node list that this clears.
  StopBatch();
}

void UIFlipComponent::OnDestroy() {
  ResetFlip();
  StopBatch();
  UIFlipManager::Instance().RemoveUIFlipComponent(this);
}

// ---- public operations ----

void UIFlipComponent::ApplyFlip() {
  if (!config) return;
  StopBatch();
  // A routine cannot run on an inactive object: such a screen is flipped at once.
  if (config->enableBatchProcessing && gameObject()->activeInHierarchy()) {
    batch_ = StartCoroutine(ProcessFlipBatch());
  } else {
    ProcessFlipImmediate();
  }
}

void UIFlipComponent::ResetFlip() {
  // Comes first so that a waiting routine cannot flip nodes after they are restored.
  StopBatch();
  for (auto& [id, cached] : original_states_) RestoreTransformState(cached);
  original_states_.clear();
  if (debugMode) host::log::Info("[UIFlip] 翻转效果已重置");
}

void UIFlipComponent::AddNodeUIFlip(Transform* node) {
  if (!node || !node->IsAlive() || !config || !UIFlipManager::Instance().IsFlip()) return;
  // A cached node is flipped already or waiting in a batch; a second pass would negate its scale
  // back.
  if (original_states_.contains(node->GetInstanceID())) return;
  VisitSubtree(*node, [this](Transform& t) { CacheTransformState(t); });
  VisitSubtree(*node, [this](Transform& t) { ProcessSingleTransform(t); });
}

void UIFlipComponent::RegisterFlipHandler(std::shared_ptr<IFlipHandler> handler) {
  if (!handler) return;
  if (std::find(flip_handlers_.begin(), flip_handlers_.end(), handler) != flip_handlers_.end())
    return;
  flip_handlers_.push_back(std::move(handler));
  // A new handler goes after those of equal priority: with 10 it gets its turn after the built-in
  // ones, with 11 before them.
  std::stable_sort(flip_handlers_.begin(), flip_handlers_.end(),
                   [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
}

void UIFlipComponent::RegisterFilter(std::shared_ptr<IFilter> filter) {
  if (!filter) return;
  if (std::find(filters.begin(), filters.end(), filter) != filters.end()) return;
  filters.push_back(std::move(filter));
}

// ---- flipping ----

void UIFlipComponent::ProcessFlipImmediate() {
  // Caching is a full pass of its own because an input field's handler changes its grandchildren
  // before the walk reaches them; cached on arrival, their scale would already be negated.
  VisitSubtree(*transform(), [this](Transform& t) { CacheTransformState(t); });
  ApplyBaseFlip();
  VisitSubtree(*transform(), [this](Transform& t) { ProcessSingleTransform(t); });
  if (debugMode)
    host::log::Info(
        fmt::format("[UIFlip] 翻转处理完成，处理了 {} 个元素", original_states_.size()));
}

host::tasks::Routine UIFlipComponent::ProcessFlipBatch() {
  batch_nodes_.clear();
  batch_index_ = 0;
  // The nodes are listed up front as references, since some may be destroyed while the routine
  // waits.
  VisitSubtree(*transform(), [this](Transform& t) { batch_nodes_.emplace_back(&t); });
  for (const auto& ref : batch_nodes_)
    if (Transform* t = ref.get()) CacheTransformState(*t);
  ApplyBaseFlip();
  while (batch_index_ < batch_nodes_.size()) {
    if (!config) break;  // the settings were taken away mid-flip
    // A batch of less than one node would never progress.
    const auto size = static_cast<std::size_t>(std::max<std::int32_t>(config->batchSize, 1));
    // With 25 nodes and a batchSize of 10 the ends are 10, 20 and 25.
    const std::size_t end = std::min(batch_nodes_.size(), batch_index_ + size);
    while (batch_index_ < end) {
      // The index moves on before the node is processed, so FinishBatch would resume with the next
      // one.
      Transform* t = batch_nodes_[batch_index_++].get();
      if (t) ProcessSingleTransform(*t);
    }
    // With no delay the routine does not yield here, and all batches run in one go.
    if (config && config->batchDelay > 0) co_yield host::tasks::WaitForSeconds(config->batchDelay);
  }
  if (debugMode)
    host::log::Info(fmt::format("[UIFlip] 批处理完成，处理了 {} 个元素", batch_nodes_.size()));
  batch_nodes_.clear();
}

void UIFlipComponent::FinishBatch() {
  while (batch_index_ < batch_nodes_.size()) {
    Transform* t = batch_nodes_[batch_index_++].get();
    if (t && config) ProcessSingleTransform(*t);
  }
  batch_nodes_.clear();
}

void UIFlipComponent::StopBatch() {
  if (batch_.IsValid()) StopCoroutine(batch_);
  batch_ = {};
  batch_nodes_.clear();
  batch_index_ = 0;
}

void UIFlipComponent::CacheTransformState(Transform& node) {
  // The first state stays: caching again after a flip must not overwrite the original values with
  // mirrored ones.
  auto [it, added] = original_states_.try_emplace(node.GetInstanceID());
  if (!added) return;
  Cached& cached = it->second;
  cached.node = &node;
  TransformState& s = cached.state;
  s.LocalScale = node.localScale;
  if (auto* rect = node.gameObject()->rectTransform()) s.Pivot = rect->pivot;
  if (auto* text = node.gameObject()->GetComponent<host::ui::Text>()) {
    s.TextAlignment = static_cast<std::int32_t>(text->alignment);
    s.IsText = true;
  }
  if (auto* rich = node.gameObject()->GetComponent<host::ui::RichTextLabel>()) {
    s.RichTextAlignment = static_cast<std::int32_t>(rich->alignment());
    s.IsRichText = true;
  }
}

void UIFlipComponent::ApplyBaseFlip() {
  Transform* root = transform();
  NegateScale(*root, config->flipType);
  if (debugMode)
    host::log::Info(fmt::format("[UIFlip] 应用基础翻转到 {}，Scale: {}", root->name(),
                                ScaleText(root->localScale)));
}

void UIFlipComponent::ProcessSingleTransform(Transform& node) {
  // Index loops over copies: a filter or handler may register more while it runs.
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const std::shared_ptr<IFilter> filter = filters[i];
    if (!filter || !filter->ShouldFilter(node)) continue;
    if (const FilterConfig* settings = filter->Config()) ApplySpecialFlip(node, *settings);
    // The first match ends the search even if it has no settings; such a filter shields the node
    // from later filters. The handlers below still run for a filtered node.
    break;
  }
  if (!node.IsAlive() || !config) return;
  for (std::size_t i = 0; i < flip_handlers_.size(); ++i) {
    const std::shared_ptr<IFlipHandler> handler = flip_handlers_[i];
    if (!handler || !handler->ShouldHandle(node)) continue;
    auto* rect = node.gameObject()->rectTransform();
    // Positions from before the handler runs, so the differences taken afterwards are the move
    // made during its call.
    const Vector2 anchored = rect ? rect->anchoredPosition : Vector2{};
    const Vector3 local = node.localPosition;
    handler->HandleFlip(node, config->flipType);
    if (!node.IsAlive()) return;
    auto it = original_states_.find(node.GetInstanceID());
    if (it != original_states_.end()) {
      if (rect)
        it->second.anchored_shift = it->second.anchored_shift + (rect->anchoredPosition - anchored);
      it->second.local_shift = it->second.local_shift + (node.localPosition - local);
    }
    return;
  }
}

void UIFlipComponent::ApplySpecialFlip(Transform& node, const FilterConfig& settings) {
  // Comes on top of the root's flip: under a root with x scale -1, a horizontal custom flip gives
  // the node -1 as well, and -1 * -1 = 1 shows it unmirrored.
  NegateScale(node, settings.customFlipType);
  if (auto* rect = node.gameObject()->rectTransform(); rect && settings.enablePivotCorrection)
    Utils::PivotCorrection(*rect, settings.customFlipType);
  if (debugMode)
    host::log::Info(fmt::format("[UIFlip] 应用特殊翻转到 {}，类型: {}", node.name(),
                                FlipTypeName(settings.customFlipType)));
}

void UIFlipComponent::RestoreTransformState(Cached& cached) {
  Transform* node = cached.node.get();
  if (!node) return;
  const TransformState& s = cached.state;
  node->localScale = s.LocalScale;
  node->localPosition = node->localPosition - cached.local_shift;
  if (auto* rect = node->gameObject()->rectTransform()) {
    rect->pivot = s.Pivot;
    rect->anchoredPosition = rect->anchoredPosition - cached.anchored_shift;
  }
  // The flag tells that an alignment was cached; the component is looked up again because it may
  // have been removed since.
  if (s.IsText)
    if (auto* text = node->gameObject()->GetComponent<host::ui::Text>())
      text->alignment = static_cast<host::ui::TextAnchor>(s.TextAlignment);
  if (s.IsRichText)
    if (auto* rich = node->gameObject()->GetComponent<host::ui::RichTextLabel>())
      rich->SetAlignment(static_cast<host::ui::TextAlignmentOptions>(s.RichTextAlignment));
}

}  // namespace corvane::ui::flip
