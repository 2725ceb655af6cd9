// WordIndex: the longest word of a set that starts at each position of a text, in one pass
// over it. An Aho-Corasick automaton over the reversed words read over the reversed text: a
// word ending at a position of the reversed text starts there in the text, and the longest
// such word is the deepest accepting state on the current state's suffix chain. Time is linear
// in the text (plus the words while building).
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::ui::word_filter {

class WordIndex {
 public:
  WordIndex();

  // Adds a non-empty word; returns false when it was there already.
  bool Insert(std::u16string_view word);
  bool Contains(std::u16string_view word) const;
  // Forgets every word.
  void Clear();

  // For each position j of `text`, lengths[j] = the length of the longest word that starts at j,
  // or 0. `lengths` must have text.size() elements. Links the words added since the last call.
  void Longest(std::u16string_view text, std::span<std::int32_t> lengths);

 private:
  static constexpr std::int32_t kRoot = 0;
  static constexpr std::int32_t kNone = -1;

  std::int32_t Child(std::int32_t node, char16_t c) const noexcept;
  std::int32_t AddChild(std::int32_t node, char16_t c);
  void Grow();
  // Suffix links and the accepted lengths, after words were added.
  void Link();
  std::int32_t Step(std::int32_t state, char16_t c) const noexcept;

  // Per node: depth, parent, the unit on the edge from the parent, whether a word ends there.
  std::vector<std::int32_t> depth_;
  std::vector<std::int32_t> parent_;
  std::vector<char16_t> label_;
  std::vector<bool> terminal_;
  std::vector<std::int32_t> fail_;
  // The longest word that ends in this state: its own depth when terminal, else its suffix's.
  std::vector<std::int32_t> accept_;
  // Children of the root by unit; deeper edges in an open-addressing table keyed by
  // (node << 16 | unit).
  std::vector<std::int32_t> root_children_;
  std::vector<std::uint64_t> edge_keys_;
  std::vector<std::int32_t> edge_children_;
  std::size_t edge_count_ = 0;
  unsigned edge_shift_ = 0;
  bool linked_ = true;
};

}  // namespace corvane::ui::word_filter
