/*
 * Holds the forbidden words in buckets that keep arrival or length order, and those that can match
 * also in an index that finds the longest word at each position; Append keeps the two in step. A
 * check turns its input into probe_, MatchProbe fills lengths_ from it, and the check turns the
 * lengths into matches. Results and Filter read those matches together with cache_text_ or space_,
 * so they answer for the latest check that had any input.
 */
#include "ui/word_filter/filter_helper.h"

#include <algorithm>

#include "host/text.h"
#include "ui/word_filter/case_map.h"

namespace corvane::ui::word_filter {

FilterHelper& FilterHelper::Instance() {
  // The object is never deleted, so it remains usable while other statics are destroyed.
  static FilterHelper& instance = *new FilterHelper;
  return instance;
}

void FilterHelper::ResetForTest() {
  filter_file_dict_.clear();
  unsorted_.clear();
  index_.Clear();
  word_count_ = 0;
  fitel_cach_.clear();
  cache_text_.clear();
  space_ = Space::Probe;
}

// Expects a non-empty word. Comparing with the last word is enough, as a sorted bucket ends in its
// shortest: ab then abc is 3 > 2 and marks the bucket, which stays marked until DictSort.
void FilterHelper::Append(char16_t key, std::u16string word) {
  Bucket& bucket = filter_file_dict_[key];
  if (!bucket.words.empty() && word.size() > bucket.words.back().size()) {
    bucket.sorted = false;
    unsorted_.insert(key);
  }
  // A word whose first unit is not its key (a line that began with a carriage return) can never
  // fit where its bucket is looked up, so only the others are indexed.
  if (word.front() == key) index_.Insert(word);
  bucket.words.push_back(std::move(word));
  ++word_count_;
}

void FilterHelper::ReadToDict(std::u16string_view file) {
  std::size_t start = file.find(u'\n');
  while (start != std::u16string_view::npos) {
    ++start;
    const std::size_t end = file.find(u'\n', start);
    const std::u16string_view line =
        file.substr(start, end == std::u16string_view::npos ? file.size() - start : end - start);
    if (!line.empty()) {
      std::u16string word(line);
      std::erase(word, u'\r');
      if (!word.empty()) Append(line.front(), std::move(word));
    }
    start = end;
  }
  DictSort();
}

void FilterHelper::AddFilterWord(std::u16string_view filter_word) {
  if (filter_word.empty()) return;
  const char16_t key = filter_word.front();
  std::u16string word(filter_word);
  std::erase(word, u'\r');
  if (word.empty()) return;
  // Append indexes each word that begins with its key, so the index can answer for these; the
  // others are found only by searching their bucket.
  if (word.front() == key) {
    if (index_.Contains(word)) return;
  } else if (const auto bucket = filter_file_dict_.find(key); bucket != filter_file_dict_.end()) {
    const auto& words = bucket->second.words;
    if (std::find(words.begin(), words.end(), word) != words.end()) return;
  }
  Append(key, std::move(word));
}

void FilterHelper::DictSort() {
  // Buckets still in order need no sort: a stable sort would leave them as they are.
  for (const char16_t key : unsorted_) {
    Bucket& bucket = filter_file_dict_[key];
    std::stable_sort(
        bucket.words.begin(), bucket.words.end(),
        [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
    bucket.sorted = true;
  }
  unsorted_.clear();
}

std::int32_t FilterHelper::FirstFit(const Bucket& bucket, std::size_t at) const {
  const std::u16string_view rest = std::u16string_view(probe_).substr(at);
  for (const std::u16string& word : bucket.words)
    if (rest.starts_with(word)) return static_cast<std::int32_t>(word.size());
  return 0;
}

void FilterHelper::MatchProbe() {
  // resize keeps values of the previous check, so Longest has to write every entry.
  lengths_.resize(probe_.size());
  index_.Longest(probe_, lengths_);
  if (unsorted_.empty()) return;
  // A bucket out of order answers with its first fitting word, which need not be the longest.
  for (std::size_t j = 0; j < probe_.size(); ++j) {
    if (!unsorted_.contains(probe_[j])) continue;
    // With ab stored before abc, the index says 3 at the start of abcd and this puts 2 in its
    // place. Append creates the bucket before it marks the key, so the lookup finds one.
    lengths_[j] = FirstFit(filter_file_dict_.find(probe_[j])->second, j);
  }
}

bool FilterHelper::IsFilter(std::u16string_view input) {
  if (input.empty()) return false;
  fitel_cach_.clear();
  probe_.clear();
  AppendLower(probe_, input);
  std::erase(probe_, u' ');
  MatchProbe();
  for (std::size_t j = 0; j < lengths_.size(); ++j)
    if (const std::int32_t length = lengths_[j]; length > 0)
      fitel_cach_.push_back(Match{static_cast<std::int32_t>(j), length, length});
  // The matches index the probe, so it is kept as their text; probe_ takes the old text, which the
  // next check clears.
  cache_text_.swap(probe_);
  space_ = Space::Probe;
  return !fitel_cach_.empty();
}

bool FilterHelper::IsFilterOrigin(std::u16string_view input) {
  if (input.empty()) return false;
  fitel_cach_.clear();
  probe_.clear();
  positions_.clear();
  AppendLower(probe_, input);
  // Matching over the probe without its spaces passes over them; positions_ maps back.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < probe_.size(); ++i) {
    if (probe_[i] == u' ') continue;
    probe_[kept++] = probe_[i];
    positions_.push_back(static_cast<std::int32_t>(i));
  }
  probe_.resize(kept);
  MatchProbe();
  for (std::size_t j = 0; j < lengths_.size();) {
    const std::int32_t length = lengths_[j];
    if (length == 0) {
      ++j;
      continue;
    }
    // For the word bad in "x b a d y" the probe is xbady and positions_ is 0 2 4 6 8. The match at
    // j = 1 gives begin 2 and end 6 + 1 = 7, so the stretch "b a d" has length 5 and word_length
    // 3.
    const std::int32_t begin = positions_[j];
    const std::int32_t end = positions_[j + length - 1] + 1;
    fitel_cach_.push_back(Match{begin, end - begin, length});
    j += length;
  }
  cache_text_.assign(input);
  space_ = Space::Input;
  return !fitel_cach_.empty();
}

bool FilterHelper::Results(std::vector<std::u16string>& filt_words) const {
  filt_words.clear();
  for (const Match& match : fitel_cach_)
    filt_words.push_back(cache_text_.substr(match.index, match.length));
  return !filt_words.empty();
}

bool FilterHelper::TryGetFiltWords(std::u16string_view input,
                                   std::vector<std::u16string>& filt_words) {
  // After empty input older matches are still stored, so a false check must not go on to Results.
  if (IsFilter(input)) return Results(filt_words);
  filt_words.clear();
  return false;
}

bool FilterHelper::TryGetFiltWordsOrigin(std::u16string_view input,
                                         std::vector<std::u16string>& filt_words) {
  if (IsFilterOrigin(input)) return Results(filt_words);
  filt_words.clear();
  return false;
}

std::u16string FilterHelper::Filter(std::u16string_view inpute, char16_t replace) {
  // The text the matches index: the input without U+0020 after IsFilter, the input itself after
  // IsFilterOrigin.
  std::u16string text;
  text.reserve(inpute.size());
  if (space_ == Space::Probe) {
    for (const char16_t c : inpute)
      if (c != u' ') text.push_back(c);
  } else {
    text.assign(inpute);
  }
  // Marking before writing lets overlapping matches share units: with ab and ba, abab matches at
  // 0, 1 and 2 and still gives four masks.
  std::vector<bool> masked(text.size());
  for (const Match& match : fitel_cach_) {
    std::int32_t replaced = 0;
    for (std::size_t k = match.index; k < text.size() && replaced < match.word_length; ++k) {
      // Only the word's own units are counted, so blanks inside an origin stretch do not use up
      // the count.
      if (text[k] == u' ') continue;
      masked[k] = true;
      ++replaced;
    }
  }
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (masked[k])
      out.push_back(replace);
    else if (!host::text::IsWhiteSpace(text[k]))
      out.push_back(text[k]);
  }
  return out;
}

}  // namespace corvane::ui::word_filter
