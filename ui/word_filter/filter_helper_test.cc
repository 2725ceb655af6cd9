/*
 * Exercises the shared FilterHelper directly and through DataValidation and WordFilterLoader, and
 * ends by comparing it with a plain bucket scan on random words and texts. The tests work on one
 * process-wide instance, so the fixture empties it around each of them, and the last test does so
 * again for every round. The order of loading, sorting and checking matters: adding words may
 * leave a bucket unsorted, and masking uses the matches of the check just before it.
 */
#include "ui/word_filter/filter_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ui/word_filter/case_map.h"
#include "ui/word_filter/data_validation.h"
#include "ui/word_filter/word_filter_loader.h"

namespace corvane::ui::word_filter {
namespace {

using Words = std::vector<std::u16string>;

class FilterHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { filter().ResetForTest(); }
  void TearDown() override { filter().ResetForTest(); }
  static FilterHelper& filter() { return FilterHelper::Instance(); }
  // Lists a match at every start position, in lower case and without blanks, while FindOrigin
  // lists stretches that do not overlap, as the input spells them.
  static Words Find(std::u16string_view text) {
    Words words;
    DataValidation::FindAllFilterWords(text, words);
    return words;
  }
  static Words FindOrigin(std::u16string_view text) {
    Words words;
    DataValidation::FindAllFilterWordsOrigin(text, words);
    return words;
  }
};

TEST_F(FilterHelperTest, ReadsWordListsSkippingTheHeaderAndCarriageReturnsOnly) {
  struct Case {
    std::u16string file;
    Words words;  // what a text holding each word finds
  };
  // In the third case the lines after h are empty, one carriage return, two of them, and x\ry;
  // only the last leaves a word, xy. In the fourth, the word with the leading space goes into the
  // space's bucket, which a probe without blanks does not look up.
  const Case cases[] = {
      {u"header\r\nbad\r\nworse\r\n", {u"bad", u"worse"}},
      {u"bad only a header", {}},
      {u"h\n\n\r\n\r\r\nx\ry\n", {u"xy"}},  // empty lines skipped, CR anywhere removed
      {u"h\n \u4F60\u597D\n\u4F60\u597D\n", {u"\u4F60\u597D"}},  // a leading space stays
  };
  for (const Case& c : cases) {
    filter().ResetForTest();
    filter().ReadToDict(c.file);
    for (const std::u16string& word : c.words) EXPECT_EQ(Find(u"<" + word + u">"), Words{word});
  }
  filter().ResetForTest();
  filter().ReadToDict(u"h\nbad\r\nworse\r\n");
  EXPECT_EQ(filter().WordCount(), 2u);
  filter().ReadToDict(u"h\nbad\n");  // words from files are not tested for duplicates
  EXPECT_EQ(filter().WordCount(), 3u);
  // Two copies of bad are held, yet a start position reports one word.
  EXPECT_EQ(Find(u"bad"), Words{u"bad"});
}

TEST_F(FilterHelperTest, WordsThatCanNeverFitStayUnmatched) {
  // Three reasons not to fit: cat sits under the carriage return's key, the probe has lost the
  // blank that big dog needs, and the probe is lower-cased while Upper is stored as given.
  filter().ReadToDict(u"h\n\rcat\nbig dog\nUpper\n");
  EXPECT_EQ(filter().WordCount(), 3u);
  for (std::u16string_view text : {u"cat", u"\rcat", u"big dog", u"bigdog", u"Upper", u"upper"})
    EXPECT_TRUE(DataValidation::CheckUserName(text)) << std::string(text.begin(), text.end());
}

TEST_F(FilterHelperTest, MatchesAtEveryStartOrWithoutOverlapsInTheInputsCase) {
  filter().ReadToDict(u"h\nbad\nab\nabc\nba\n\u5783\u573E\n\u5783\u573E\u8BDD\n");
  EXPECT_FALSE(DataValidation::CheckUserName(u"B a D"));
  EXPECT_EQ(FindOrigin(u"B a D"), Words{u"B a D"});
  EXPECT_EQ(Find(u"B a D"), Words{u"bad"});
  EXPECT_EQ(Find(u"abcd"), Words{u"abc"});
  // On abab this scan reports starts 0, 1 and 2; the origin scan jumps from 0 to 2 and so passes
  // over ba.
  EXPECT_EQ(Find(u"abab"), (Words{u"ab", u"ba", u"ab"}));
  EXPECT_EQ(FindOrigin(u"abab"), (Words{u"ab", u"ab"}));
  EXPECT_EQ(Find(u"\u4F60\u662F\u5783\u573E\u8BDD"), (Words{u"\u5783\u573E\u8BDD"}));
  EXPECT_EQ(FindOrigin(u"x\u5783 \u573E y"), (Words{u"\u5783 \u573E"}));
  EXPECT_EQ(FindOrigin(u"  A B  "), Words{u"A B"});  // spaces inside, not around
  Words words = {u"stale"};
  EXPECT_FALSE(DataValidation::FindAllFilterWords(u"good", words));
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(DataValidation::CheckUserName(u""));
}

TEST_F(FilterHelperTest, MasksTheMatchesAndRemovesWhiteSpace) {
  filter().ReadToDict(u"h\nbad\nab\nba\n\u5783\u573E\n");
  struct Case {
    std::u16string input, masked;
  };
  // For xaba the matches ab at 1 and ba at 2 share the b, giving three masks. A text without a
  // match is returned before any masking, which is why its blanks and tabs survive.
  const Case cases[] = {
      {u"Hello bad world", u"Hello***world"},
      {u"Hello good world", u"Hello good world"},  // unchanged, spaces kept
      {u"B a D!", u"***!"},
      {u"abab", u"****"},  // overlapping matches
      {u"xaba", u"x***"},
      {u"\u8FD9\u662F\u5783\u573E", u"\u8FD9\u662F**"},
      {u"tip\ttop bad", u"tiptop***"},  // other white space goes too
      {u"bad\u3000ok", u"***ok"},       // ideographic space
      {u"b\tad", u"b\tad"},             // a tab is not passed over: no match, the input unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataValidation::Filter(c.input), c.masked)
        << std::string(c.input.begin(), c.input.end());
  }
  EXPECT_EQ(DataValidation::Filter(u"o bad", u'#'), u"o###");
  EXPECT_EQ(DataValidation::Filter(u""), u"");

  // After the origin check the input's own positions are masked, spaces passed over.
  ASSERT_TRUE(filter().IsFilterOrigin(u"x b a d y"));
  // Called on the helper itself: DataValidation::Filter would run IsFilter first and replace the
  // origin matches.
  EXPECT_EQ(filter().Filter(u"x b a d y"), u"x***y");
  // A text shorter than the one checked masks what it has.
  ASSERT_TRUE(filter().IsFilter(u"xxxxbad"));
  // The match starts at 4 and has three units, but this text ends after five, so one unit is
  // masked.
  EXPECT_EQ(filter().Filter(u"xxxxb"), u"xxxx*");
}

TEST_F(FilterHelperTest, GmListsAddWordsAndOnlyThePreprocessedOneLowerCases) {
  WordFilterLoader::AddGMFilterWord(u"x,,y");
  EXPECT_EQ(filter().WordCount(), 2u);
  EXPECT_EQ(Find(u"axby"), (Words{u"x", u"y"}));
  WordFilterLoader::AddGMFilterWord(u"y,Cheat, s p");
  EXPECT_EQ(filter().WordCount(), 4u);  // y was there already
  EXPECT_TRUE(DataValidation::CheckUserName(u"cheat"));
  EXPECT_TRUE(DataValidation::CheckUserName(u"Cheat"));
  WordFilterLoader::AddPreprocessGMFilterWord(u"Cheat,\u00C4RGER");
  EXPECT_EQ(Find(u"CHEAT \u00E4rger"), (Words{u"cheat", u"\u00E4rger"}));
  WordFilterLoader::AddGMFilterWord(u"");
  EXPECT_EQ(filter().WordCount(), 6u);
}

TEST_F(FilterHelperTest, AnUnsortedBucketAnswersWithItsFirstFittingWord) {
  DataValidation::AddFilterWord(u"ab");
  DataValidation::AddFilterWord(u"abc");
  DataValidation::AddFilterWord(u"ab");  // a duplicate is not added
  EXPECT_EQ(filter().WordCount(), 2u);
  // The bucket still holds ab before abc, so the shorter word answers; the sort turns that round.
  EXPECT_EQ(Find(u"abcd"), Words{u"ab"});
  DataValidation::FilterDictSort();
  EXPECT_EQ(Find(u"abcd"), Words{u"abc"});
}

// The matching as the bucket scan does it, word by word, for comparison.
class ReferenceFilter {
 public:
  // With unique set it stands for AddFilterWord, which tests for duplicates; without, for
  // ReadToDict, which does not.
  void Add(char16_t key, std::u16string word, bool unique) {
    auto& bucket = dict_[key];
    if (unique && std::find(bucket.begin(), bucket.end(), word) != bucket.end()) return;
    bucket.push_back(std::move(word));
  }
  void Sort() {
    for (auto& [key, bucket] : dict_)
      std::stable_sort(bucket.begin(), bucket.end(),
                       [](const auto& a, const auto& b) { return a.size() > b.size(); });
  }
  Words Find(std::u16string_view input) const {
    std::u16string probe = ToLower(input);
    std::erase(probe, u' ');
    Words found;
    for (std::size_t i = 0; i < probe.size(); ++i) {
      const auto bucket = dict_.find(probe[i]);
      if (bucket == dict_.end()) continue;
      for (const std::u16string& word : bucket->second) {
        if (std::u16string_view(probe).substr(i).starts_with(word)) {
          found.push_back(word);
          break;
        }
      }
    }
    return found;
  }
  Words FindOrigin(std::u16string_view input) const {
    const std::u16string probe = ToLower(input);
    Words found;
    for (std::size_t i = 0; i < probe.size(); ++i) {
      const auto bucket = dict_.find(probe[i]);
      if (bucket == dict_.end()) continue;
      for (const std::u16string& word : bucket->second) {
        // Blanks are skipped during the comparison instead of being removed beforehand, so k is a
        // position in the input. If the probe ends early, matched falls short of the word and
        // nothing is recorded.
        std::size_t k = i, matched = 0;
        for (; k < probe.size() && matched < word.size(); ++k) {
          if (probe[k] == u' ') continue;
          if (probe[k] != word[matched]) break;
          ++matched;
        }
        if (matched == word.size()) {
          found.emplace_back(input.substr(i, k - i));
          // The loop's ++i then resumes at k, the first unit after the stretch.
          i = k - 1;
          break;
        }
      }
    }
    return found;
  }

 private:
  std::map<char16_t, Words> dict_;
};

TEST_F(FilterHelperTest, FindsWhatTheBucketScanFinds) {
  // The fixed seed gives the same build the same sequence in each run, so a failing round can be
  // repeated.
  std::mt19937 random(20240607);
  const std::u16string alphabet = u"aabbcA \u4E2D\u6587";
  // The length is at least 1, so word[0] exists for the callers below.
  const auto pick = [&](std::size_t max_length, bool spaces) {
    std::u16string text(std::uniform_int_distribution<std::size_t>(1, max_length)(random), u'a');
    for (char16_t& c : text) {
      do c = alphabet[random() % alphabet.size()];
      while (!spaces && c == u' ');
    }
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    filter().ResetForTest();
    ReferenceFilter reference;
    std::u16string file = u"header\n";
    for (int i = 0; i < 12; ++i) {
      // About one word in eight is allowed to draw blanks; a word that has one cannot match, and
      // both sides must agree on that.
      std::u16string word = pick(4, random() % 8 == 0);
      file += word + (random() % 3 == 0 ? u"\r\n" : u"\n");
      reference.Add(word[0], word, false);
    }
    filter().ReadToDict(file);
    reference.Sort();
    // Words added after the sort stay in arrival order until the next one.
    const bool sort_again = random() % 2 == 0;
    for (int i = 0; i < 4; ++i) {
      std::u16string word = pick(4, false);
      DataValidation::AddFilterWord(word);
      reference.Add(word[0], word, true);
    }
    if (sort_again) {
      DataValidation::FilterDictSort();
      reference.Sort();
    }
    for (int t = 0; t < 20; ++t) {
      const std::u16string text = pick(24, true);
      const std::string shown(text.begin(), text.end());
      EXPECT_EQ(Find(text), reference.Find(text)) << round << " " << shown;
      EXPECT_EQ(FindOrigin(text), reference.FindOrigin(text)) << round << " " << shown;
    }
  }
}

}  // namespace
}  // namespace corvane::ui::word_filter
