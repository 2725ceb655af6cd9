/*
 * Two independent halves: calls on the shared FilterHelper table, and stateless checks of identity
 * numbers and Han text. The word calls hand their arguments on, some after turning away null or
 * empty input, and Filter depends on the matches that its own check has just left in the shared
 * object. CheckIdCard picks a routine by length, and that routine tests for digits first, so the
 * later conversions and sums work on digits alone.
 */
#include "ui/word_filter/data_validation.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "host/text.h"
#include "ui/word_filter/filter_helper.h"

namespace corvane::ui::word_filter {

namespace {

constexpr std::array<std::u16string_view, 35> kProvinceCodes = {
    u"11", u"22", u"35", u"44", u"53", u"12", u"23", u"36", u"45", u"54", u"13", u"31",
    u"37", u"46", u"61", u"14", u"32", u"41", u"50", u"62", u"15", u"33", u"42", u"51",
    u"63", u"21", u"34", u"43", u"52", u"64", u"65", u"71", u"81", u"82", u"91"};
constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
// Indexed by the weighted sum modulo 11. For 11010519491231002X the sum is 167, 167 % 11 = 2, and
// entry 2 is x.
constexpr std::u16string_view kCheckCharacters = u"10x98765432";

bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Decimal digits only, the first not 0: what reading them as an integer of at least
// 10^(length - 1) asks.
bool AllDigitsLeadingNonZero(std::u16string_view text) noexcept {
  return !text.empty() && text.front() != u'0' && std::all_of(text.begin(), text.end(), IsDigit);
}

// Expects digits that were checked already; the callers pass at most four of them, so the value
// cannot overflow.
int Number(std::u16string_view digits) noexcept {
  int value = 0;
  for (const char16_t c : digits) value = value * 10 + (c - u'0');
  return value;
}

bool InProvince(std::u16string_view number) noexcept {
  const std::u16string_view code = number.substr(0, 2);
  return std::find(kProvinceCodes.begin(), kProvinceCodes.end(), code) != kProvinceCodes.end();
}

// A date of the proleptic Gregorian calendar, years 1 to 9999.
bool IsDate(int year, int month, int day) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 divides by 100 but not by 400, so its February has 28 days; 2000 divides by 400 and has
  // 29.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Needs 18 units: id[17] is read without a length test, which CheckIdCard has done.
bool CheckIdCard18(std::u16string_view id) noexcept {
  if (!AllDigitsLeadingNonZero(id.substr(0, 17))) return false;
  const char16_t last = id[17];
  if (!IsDigit(last) && last != u'x' && last != u'X') return false;
  if (!InProvince(id)) return false;
  if (!IsDate(Number(id.substr(6, 4)), Number(id.substr(10, 2)), Number(id.substr(12, 2))))
    return false;
  int sum = 0;
  for (std::size_t i = 0; i < kWeights.size(); ++i) sum += (id[i] - u'0') * kWeights[i];
  return kCheckCharacters[sum % 11] == (last == u'X' ? u'x' : last);
}

// This form has no check character to compare, so digits, province and date decide alone.
bool CheckIdCard15(std::u16string_view id) noexcept {
  if (!AllDigitsLeadingNonZero(id)) return false;
  if (!InProvince(id)) return false;
  // Fifteen-character numbers were issued to people born in the 1900s.
  return IsDate(1900 + Number(id.substr(6, 2)), Number(id.substr(8, 2)), Number(id.substr(10, 2)));
}

}  // namespace

void DataValidation::InitFilter(const host::assets::TextAsset* text_asset) {
  if (text_asset == nullptr) return;
  FilterHelper::Instance().ReadToDict(host::text::Utf8ToUtf16(text_asset->text()));
}

void DataValidation::AddFilterWord(std::u16string_view filter_word) {
  if (filter_word.empty()) return;
  FilterHelper::Instance().AddFilterWord(filter_word);
}

void DataValidation::FilterDictSort() { FilterHelper::Instance().DictSort(); }

bool DataValidation::CheckUserName(std::u16string_view user_name) {
  if (user_name.empty()) return true;
  return !FilterHelper::Instance().IsFilter(user_name);
}

std::u16string DataValidation::Filter(std::u16string_view inpute, char16_t replace) {
  // The check must run right before the masking, since it records the matches that Filter then
  // reads. Empty input counts as passing and comes back empty.
  if (CheckUserName(inpute)) return std::u16string(inpute);
  return FilterHelper::Instance().Filter(inpute, replace);
}

bool DataValidation::FindAllFilterWords(std::u16string_view content,
                                        std::vector<std::u16string>& word_list) {
  return FilterHelper::Instance().TryGetFiltWords(content, word_list);
}

bool DataValidation::FindAllFilterWordsOrigin(std::u16string_view content,
                                              std::vector<std::u16string>& word_list) {
  return FilterHelper::Instance().TryGetFiltWordsOrigin(content, word_list);
}

bool DataValidation::CheckIdCard(std::u16string_view id_number) {
  if (id_number.size() == 15) return CheckIdCard15(id_number);
  if (id_number.size() == 18) return CheckIdCard18(id_number);
  return false;
}

bool DataValidation::IsExistHanZi(std::u16string_view str) {
  // Tests units, not characters: a character beyond the basic plane is two surrogates, both above
  // U+9FA5, so it gives false.
  return std::all_of(str.begin(), str.end(),
                     [](char16_t c) { return c >= u'\u4E00' && c <= u'\u9FA5'; });
}

}  // namespace corvane::ui::word_filter
