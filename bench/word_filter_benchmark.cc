// The word filter's check and masking over 1 MiB of chat text (Chinese and Latin mixed, few
// matches) with 10,000 and 100,000 words, beside a plain Aho-Corasick matcher over the same
// words giving the same matches (the longest word at every start of the lower-cased text
// without spaces).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/word_filter/case_map.h"
#include "ui/word_filter/data_validation.h"
#include "ui/word_filter/filter_helper.h"

namespace {

using corvane::ui::word_filter::DataValidation;
using corvane::ui::word_filter::FilterHelper;

constexpr std::size_t kTextUnits = (1 << 20) / sizeof(char16_t);

char16_t Han(std::mt19937& random, int span) {
  return static_cast<char16_t>(0x4E00 + random() % span);
}

// Two to four Han characters or four to nine Latin letters, three in four Chinese.
std::vector<std::u16string> MakeWords(std::size_t count) {
  std::mt19937 random(7);
  std::vector<std::u16string> words;
  for (std::size_t i = 0; i < count; ++i) {
    std::u16string word;
    if (random() % 4 != 0) {
      for (int n = 2 + random() % 3; n > 0; --n) word += Han(random, 3500);
    } else {
      for (int n = 4 + random() % 6; n > 0; --n)
        word += static_cast<char16_t>(u'a' + random() % 26);
    }
    words.push_back(std::move(word));
  }
  return words;
}

// Chat lines: Han characters from a wider set, Latin words with capitals, digits, punctuation
// and spaces, and now and then a forbidden word.
std::u16string MakeText(const std::vector<std::u16string>& words) {
  std::mt19937 random(11);
  std::u16string text;
  while (text.size() < kTextUnits) {
    const unsigned kind = random() % 100;
    if (kind < 55) {
      for (int n = 1 + random() % 8; n > 0; --n) text += Han(random, 8000);
    } else if (kind < 80) {
      for (int n = 2 + random() % 7; n > 0; --n)
        text += static_cast<char16_t>((random() % 5 == 0 ? u'A' : u'a') + random() % 26);
      text += u' ';
    } else if (kind < 88) {
      text += static_cast<char16_t>(u'0' + random() % 10);
    } else if (kind < 99) {
      text += u"\uFF0C\u3002!? ,."[random() % 8];
    } else if (random() % 8 == 0) {
      text += words[random() % words.size()];
    }
  }
  text.resize(kTextUnits);
  return text;
}

// A plain Aho-Corasick automaton: goto edges in one hash map, failure links, and for each
// state the next state on its failure chain that ends a word.
class AhoCorasick {
 public:
  explicit AhoCorasick(const std::vector<std::u16string>& words) {
    nodes_.push_back(Node{});
    for (const std::u16string& word : words) {
      std::int32_t node = 0;
      for (const char16_t c : word) {
        auto [it, added] =
            edges_.try_emplace(Key(node, c), static_cast<std::int32_t>(nodes_.size()));
        if (added) nodes_.push_back(Node{0, 0, 0, nodes_[node].depth + 1});
        node = it->second;
      }
      nodes_[node].word = nodes_[node].depth;
    }
    // Breadth first over the edges, grouped by the depth of their child.
    std::vector<std::vector<std::pair<std::int32_t, std::pair<std::int32_t, char16_t>>>> levels;
    for (const auto& [key, child] : edges_) {
      const auto depth = static_cast<std::size_t>(nodes_[child].depth);
      if (levels.size() <= depth) levels.resize(depth + 1);
      levels[depth].push_back(
          {child, {static_cast<std::int32_t>(key >> 16), static_cast<char16_t>(key & 0xFFFF)}});
    }
    for (const auto& level : levels) {
      for (const auto& [child, edge] : level) {
        const auto [parent, c] = edge;
        Node& node = nodes_[child];
        node.fail = parent == 0 ? 0 : Next(nodes_[parent].fail, c);
        const Node& fail = nodes_[node.fail];
        node.output = fail.word ? node.fail : fail.output;
      }
    }
  }

  // best[start] = the longest word starting there.
  void Longest(std::u16string_view text, std::vector<std::int32_t>& best) const {
    best.assign(text.size(), 0);
    std::int32_t state = 0;
    for (std::size_t end = 0; end < text.size(); ++end) {
      state = Next(state, text[end]);
      for (std::int32_t s = nodes_[state].word ? state : nodes_[state].output; s != 0;
           s = nodes_[s].output) {
        const std::int32_t length = nodes_[s].word;
        std::int32_t& slot = best[end + 1 - length];
        slot = std::max(slot, length);
      }
    }
  }

 private:
  struct Node {
    std::int32_t fail = 0;
    std::int32_t output = 0;  // the nearest state on the failure chain that ends a word
    std::int32_t word = 0;    // the length of the word ending here, or 0
    std::int32_t depth = 0;
  };
  static std::uint64_t Key(std::int32_t node, char16_t c) {
    return (static_cast<std::uint64_t>(node) << 16) | c;
  }
  std::int32_t Next(std::int32_t state, char16_t c) const {
    for (;;) {
      if (const auto it = edges_.find(Key(state, c)); it != edges_.end()) return it->second;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }

  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::int32_t> edges_;
};

// The probe both matchers read: lower-cased, spaces removed.
std::u16string Probe(std::u16string_view text) {
  std::u16string probe = corvane::ui::word_filter::ToLower(text);
  std::erase(probe, u' ');
  return probe;
}

struct Fixture {
  std::vector<std::u16string> words;
  std::u16string text;
  std::unique_ptr<AhoCorasick> baseline;
  std::size_t matches = 0;
};

// One fixture per word count; the filter's table holds that count's words.
Fixture& Load(std::size_t count) {
  static std::map<std::size_t, Fixture> fixtures;
  static std::size_t loaded = 0;
  Fixture& fixture = fixtures[count];
  if (fixture.words.empty()) {
    fixture.words = MakeWords(count);
    fixture.text = MakeText(fixture.words);
    fixture.baseline = std::make_unique<AhoCorasick>(fixture.words);
  }
  if (loaded != count) {
    FilterHelper::Instance().ResetForTest();
    std::u16string file = u"words\n";
    for (const std::u16string& word : fixture.words) file += word + u"\r\n";
    FilterHelper::Instance().ReadToDict(file);
    loaded = count;
    // Both give the same matches, or the figures mean nothing.
    std::vector<std::u16string> found;
    DataValidation::FindAllFilterWords(fixture.text, found);
    const std::u16string probe = Probe(fixture.text);
    std::vector<std::int32_t> best;
    fixture.baseline->Longest(probe, best);
    std::vector<std::u16string> expected;
    for (std::size_t j = 0; j < best.size(); ++j)
      if (best[j] > 0) expected.push_back(probe.substr(j, best[j]));
    if (found != expected) std::abort();
    fixture.matches = found.size();
  }
  return fixture;
}

void Finish(benchmark::State& state, const Fixture& fixture) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fixture.text.size() * sizeof(char16_t)));
  state.counters["matches"] = static_cast<double>(fixture.matches);
}

void BM_IsFilter(benchmark::State& state) {
  Fixture& fixture = Load(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(FilterHelper::Instance().IsFilter(fixture.text));
  Finish(state, fixture);
}

void BM_AhoCorasickIsFilter(benchmark::State& state) {
  Fixture& fixture = Load(static_cast<std::size_t>(state.range(0)));
  std::vector<std::int32_t> best;
  for (auto _ : state) {
    fixture.baseline->Longest(Probe(fixture.text), best);
    benchmark::DoNotOptimize(best.data());
  }
  Finish(state, fixture);
}

void BM_Filter(benchmark::State& state) {
  Fixture& fixture = Load(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(DataValidation::Filter(fixture.text));
  Finish(state, fixture);
}

// The same masking over the baseline's matches: mask each word's units, drop white space.
void BM_AhoCorasickFilter(benchmark::State& state) {
  Fixture& fixture = Load(static_cast<std::size_t>(state.range(0)));
  std::vector<std::int32_t> best;
  for (auto _ : state) {
    std::u16string text = fixture.text;
    std::erase(text, u' ');
    const std::u16string probe = Probe(fixture.text);
    fixture.baseline->Longest(probe, best);
    std::vector<bool> masked(text.size());
    for (std::size_t j = 0; j < best.size(); ++j)
      for (std::int32_t k = 0; k < best[j]; ++k) masked[j + k] = true;
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k)
      if (masked[k])
        out.push_back(u'*');
      else if (text[k] != u'\u3000' && text[k] != u'\t')
        out.push_back(text[k]);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, fixture);
}

BENCHMARK(BM_IsFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AhoCorasickIsFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AhoCorasickFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
