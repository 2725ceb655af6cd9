// DataValidation: the static facade the game calls to check what players type: forbidden words
// (over FilterHelper::Instance()), resident identity numbers of 15 and 18 characters, and names
// of Han characters only. The identity and Han checks keep no state; lengths count UTF-16 units.
// Threading: the word-filter operations share one table and belong to the main thread; the
// identity and Han checks may run anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/assets/text_asset.h"

namespace corvane::ui::word_filter {

class DataValidation {
 public:
  DataValidation() = delete;

  // Parses the asset's text as a word-list file; nothing for a null asset.
  static void InitFilter(const host::assets::TextAsset* text_asset);
  // Empty does nothing. Does not sort.
  static void AddFilterWord(std::u16string_view filter_word);
  static void FilterDictSort();
  // True when the name holds no forbidden word (empty included).
  static bool CheckUserName(std::u16string_view user_name);
  // The input unchanged when it holds no forbidden word; otherwise without its white space and
  // with each forbidden word masked unit by unit.
  static std::u16string Filter(std::u16string_view inpute, char16_t replace = u'*');
  static bool FindAllFilterWords(std::u16string_view content,
                                 std::vector<std::u16string>& word_list);
  static bool FindAllFilterWordsOrigin(std::u16string_view content,
                                       std::vector<std::u16string>& word_list);

  // A resident identity number: 18 characters (17 digits, the first not 0, then a digit or x/X;
  // a province code; a real birth date yyyyMMdd; the ISO 7064 MOD 11-2 check character) or 15
  // digits (the first not 0; a province code; a real birth date yyMMdd of the 1900s).
  static bool CheckIdCard(std::u16string_view id_number);
  // True when every unit lies in U+4E00..U+9FA5 (so an empty text is true).
  static bool IsExistHanZi(std::u16string_view str);
};

}  // namespace corvane::ui::word_filter
