// Lower-casing of UTF-16 text one code unit at a time, as the word filter compares text: every
// unit maps to one unit, so lower-cased text keeps its length and its positions. The map is
// Unicode's simple lower-case mapping within the basic plane, without culture-specific rules;
// surrogates map to themselves.
// Threading: any thread (the table is built once, on first use).
#pragma once

#include <string>
#include <string_view>

namespace corvane::ui::word_filter {

char16_t ToLower(char16_t c) noexcept;
// Appends the lower-cased units of `text` to `out`.
void AppendLower(std::u16string& out, std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

}  // namespace corvane::ui::word_filter
