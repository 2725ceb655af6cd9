// FilterHelper: the process-wide table of forbidden words and the matching over it. Words live
// in buckets keyed by the first unit of the line or word they came from, longest first once
// sorted; the table only grows. A check lower-cases the text unit by unit and answers, for each
// start position, the first word of that position's bucket, in bucket order, that fits there;
// once a bucket is sorted that is the longest fitting word, which an automaton over all words
// finds for every position in one pass. The last check's matches are kept for Filter.
// Threading: none; main thread only. Two checks in a row overwrite each other's matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/word_filter/word_index.h"

namespace corvane::ui::word_filter {

class FilterHelper {
 public:
  static FilterHelper& Instance();

  // Parses a word-list text: lines split at line feeds, the first line ignored, carriage
  // returns removed, empty lines skipped, nothing else trimmed; each line one word, appended to
  // the bucket of the line's first unit without a duplicate test. Then sorts the buckets.
  void ReadToDict(std::u16string_view file);
  // Carriage returns removed; an empty result is ignored. The key is the first unit as passed
  // in; a word its bucket holds already is not added again. Does not sort.
  void AddFilterWord(std::u16string_view filter_word);
  // Sorts every bucket longest first.
  void DictSort();

  // Lower-cases the input and drops every U+0020, then records the matching word at every
  // start position, overlaps allowed. Positions refer to that probe. False for empty input,
  // which leaves the last matches alone.
  bool IsFilter(std::u16string_view input);
  // Lower-cases the input keeping its spaces; a match passes over U+0020 inside it and the
  // stretch (spaces included) is recorded in the input's own case; the scan goes on after each
  // stretch, so matches never overlap.
  bool IsFilterOrigin(std::u16string_view input);
  // The check, then the matched texts in ascending start position (cleared when none).
  bool TryGetFiltWords(std::u16string_view input, std::vector<std::u16string>& filt_words);
  bool TryGetFiltWordsOrigin(std::u16string_view input, std::vector<std::u16string>& filt_words);
  // Masks the last check's matches in `inpute`, unit by unit, and removes its white space. The
  // positions are those of the text the check ran on (the input without U+0020 after IsFilter,
  // the input itself after IsFilterOrigin), so `inpute` should be the text last checked; a
  // position beyond it masks nothing.
  std::u16string Filter(std::u16string_view inpute, char16_t replace = u'*');

  // Words held, duplicates included.
  std::size_t WordCount() const noexcept { return word_count_; }
  // Empties the table and the matches; for tests.
  void ResetForTest();

 private:
  struct Bucket {
    std::vector<std::u16string> words;
    bool sorted = true;  // longest first
  };
  struct Match {
    std::int32_t index;        // in the checked text
    std::int32_t length;       // units of the checked text the match covers
    std::int32_t word_length;  // units of the word
  };
  enum class Space { Probe, Input };

  FilterHelper() = default;
  void Append(char16_t key, std::u16string word);
  // lengths_[j] for every position of probe_ (lower-cased, spaces removed).
  void MatchProbe();
  std::int32_t FirstFit(const Bucket& bucket, std::size_t at) const;
  bool Results(std::vector<std::u16string>& filt_words) const;

  std::unordered_map<char16_t, Bucket> filter_file_dict_;
  // Keys of buckets that are not in longest-first order now.
  std::unordered_set<char16_t> unsorted_;
  // Every word whose first unit is its key: the only words that can ever fit.
  WordIndex index_;
  std::size_t word_count_ = 0;

  // The last check: its matches, the text they index and which text that is.
  std::vector<Match> fitel_cach_;
  std::u16string cache_text_;
  Space space_ = Space::Probe;
  // Scratch reused between checks.
  std::u16string probe_;
  std::vector<std::int32_t> positions_;
  std::vector<std::int32_t> lengths_;
};

}  // namespace corvane::ui::word_filter
