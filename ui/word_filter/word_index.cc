/*
 * Keeps a trie of the reversed words and adds suffix links to it, so that one pass from the end of
 * a text to its start finds the longest word at each position. Nodes are indexes into parallel
 * arrays; edges out of the root sit in a direct table and deeper ones in a hash table. Insert
 * extends the trie and marks the links stale, and Longest relinks before it reads them, so fail_
 * and accept_ can be relied on only while linked_ is true.
 */
#include "ui/word_filter/word_index.h"

#include <algorithm>

namespace corvane::ui::word_filter {

namespace {
// Cannot equal a real key: node numbers are not negative, so EdgeKey stays below 2^47.
constexpr std::uint64_t kEmptyKey = ~std::uint64_t{0};
constexpr std::uint64_t EdgeKey(std::int32_t node, char16_t c) noexcept {
  return (static_cast<std::uint64_t>(node) << 16) | c;
}
}  // namespace

WordIndex::WordIndex() { Clear(); }

void WordIndex::Clear() {
  depth_.assign(1, 0);
  parent_.assign(1, kNone);
  label_.assign(1, u'\0');
  terminal_.assign(1, false);
  fail_.assign(1, kRoot);
  accept_.assign(1, 0);
  // One entry for each char16_t value, so indexing by a unit needs no range check.
  root_children_.assign(0x10000, kNone);
  // The size is a power of two and edge_shift_ is 64 minus its log2: 64 slots take the top 6 bits
  // of the hash product. Grow must keep the two in step.
  edge_keys_.assign(64, kEmptyKey);
  edge_children_.assign(64, kNone);
  edge_count_ = 0;
  edge_shift_ = 64 - 6;
  linked_ = true;
}

std::int32_t WordIndex::Child(std::int32_t node, char16_t c) const noexcept {
  if (node == kRoot) return root_children_[c];
  const std::uint64_t key = EdgeKey(node, c);
  const std::size_t mask = edge_keys_.size() - 1;
  // Linear probing that wraps through the mask. It ends because the table is never more than half
  // full, so an empty slot exists.
  for (std::size_t slot = (key * 0x9E3779B97F4A7C15ull) >> edge_shift_;; slot = (slot + 1) & mask) {
    if (edge_keys_[slot] == key) return edge_children_[slot];
    if (edge_keys_[slot] == kEmptyKey) return kNone;
  }
}

void WordIndex::Grow() {
  std::vector<std::uint64_t> keys(edge_keys_.size() * 2, kEmptyKey);
  std::vector<std::int32_t> children(keys.size(), kNone);
  // Twice the slots need one more hash bit, for example shift 58 to 57 for 64 to 128 slots. This
  // must precede the reinsertion below, which uses the new shift.
  --edge_shift_;
  const std::size_t mask = keys.size() - 1;
  for (std::size_t i = 0; i < edge_keys_.size(); ++i) {
    if (edge_keys_[i] == kEmptyKey) continue;
    std::size_t slot = (edge_keys_[i] * 0x9E3779B97F4A7C15ull) >> edge_shift_;
    while (keys[slot] != kEmptyKey) slot = (slot + 1) & mask;
    keys[slot] = edge_keys_[i];
    children[slot] = edge_children_[i];
  }
  edge_keys_ = std::move(keys);
  edge_children_ = std::move(children);
}

std::int32_t WordIndex::AddChild(std::int32_t node, char16_t c) {
  const auto child = static_cast<std::int32_t>(depth_.size());
  // fail_ and accept_ are not extended here; Link resizes them. The caller must have found no such
  // child, as duplicates are not checked.
  depth_.push_back(depth_[node] + 1);
  parent_.push_back(node);
  label_.push_back(c);
  terminal_.push_back(false);
  if (node == kRoot) {
    root_children_[c] = child;
    return child;
  }
  // At most half full, so probes stay short.
  if ((edge_count_ + 1) * 2 > edge_keys_.size()) Grow();
  const std::uint64_t key = EdgeKey(node, c);
  const std::size_t mask = edge_keys_.size() - 1;
  std::size_t slot = (key * 0x9E3779B97F4A7C15ull) >> edge_shift_;
  while (edge_keys_[slot] != kEmptyKey) slot = (slot + 1) & mask;
  edge_keys_[slot] = key;
  edge_children_[slot] = child;
  ++edge_count_;
  return child;
}

bool WordIndex::Insert(std::u16string_view word) {
  if (word.empty()) return false;
  std::int32_t node = kRoot;
  // Walks from the last unit to the first: "bad" is stored as the path d, a, b.
  for (auto it = word.rbegin(); it != word.rend(); ++it) {
    const std::int32_t next = Child(node, *it);
    node = next != kNone ? next : AddChild(node, *it);
  }
  if (terminal_[node]) return false;
  terminal_[node] = true;
  linked_ = false;
  return true;
}

bool WordIndex::Contains(std::u16string_view word) const {
  if (word.empty()) return false;
  std::int32_t node = kRoot;
  for (auto it = word.rbegin(); it != word.rend() && node != kNone; ++it) node = Child(node, *it);
  return node != kNone && terminal_[node];
}

// Falls back to ever shorter suffixes until one has an edge for c. Each link leads to a shallower
// node, so the loop ends at the root at the latest.
std::int32_t WordIndex::Step(std::int32_t state, char16_t c) const noexcept {
  for (;;) {
    const std::int32_t next = Child(state, c);
    if (next != kNone) return next;
    if (state == kRoot) return kRoot;
    state = fail_[state];
  }
}

void WordIndex::Link() {
  const std::size_t count = depth_.size();
  // Nodes by depth, so each node's suffix is linked before it.
  std::vector<std::int32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::int32_t>(i);
  // Node numbers do not follow depth: inserting "ab" and then "c" makes nodes 1 and 2 at depths 1
  // and 2, then node 3 at depth 1, so the order is 0, 1, 3, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return depth_[a] < depth_[b]; });
  fail_.assign(count, kRoot);
  accept_.assign(count, 0);
  for (const std::int32_t node : order) {
    if (node == kRoot) continue;
    const std::int32_t parent = parent_[node];
    // Children of the root keep the root as their link; Step from the root would return the node
    // itself and make a loop.
    if (parent != kRoot) fail_[node] = Step(fail_[parent], label_[node]);
    // With the words "cab" and "a", the state for "ab" ends no word itself, but its link leads to
    // "a", so it accepts length 1.
    accept_[node] = terminal_[node] ? depth_[node] : accept_[fail_[node]];
  }
  linked_ = true;
}

void WordIndex::Longest(std::u16string_view text, std::span<std::int32_t> lengths) {
  if (!linked_) Link();
  std::int32_t state = kRoot;
  // With "bad" and "badder" in the set, the text "badder" gives 6 at position 0 and 0 elsewhere.
  // The loop form also handles an empty text, where an unsigned index could not go below 0.
  for (std::size_t j = text.size(); j-- > 0;) {
    state = Step(state, text[j]);
    lengths[j] = accept_[state];
  }
}

}  // namespace corvane::ui::word_filter
