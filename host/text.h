// Text helpers shared by every library: the .NET white-space set for trimming and blank tests,
// UTF-8 <-> UTF-16 conversion in one place, and ordinal case folding. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace corvane::host::text {

// True for the characters .NET's Char.IsWhiteSpace accepts.
bool IsWhiteSpace(char32_t c) noexcept;
// Trims .NET white space from both ends of UTF-8 text.
std::string_view Trim(std::string_view s) noexcept;
std::string_view TrimStart(std::string_view s) noexcept;
std::string_view TrimEnd(std::string_view s) noexcept;
// Empty or only white space.
bool IsBlank(std::string_view s) noexcept;
// Trimmed copy; blank becomes empty.
inline std::string TrimCopy(std::string_view s) { return std::string(Trim(s)); }

// Ill-formed UTF-8 is decoded as the platform does: each maximal subpart of an ill-formed
// sequence (the Unicode Standard's recommended practice) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// Decodes one code point at `pos`, advancing it; U+FFFD for a maximal ill-formed subpart.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) noexcept;
void AppendUtf8(std::string& out, char32_t c);
// The text with each maximal ill-formed subpart replaced by U+FFFD; valid text comes back
// unchanged.
std::string ToValidUtf8(std::string_view s);
bool IsValidUtf8(std::string_view s) noexcept;

// ASCII-only case mapping, for ordinal case-insensitive comparisons of protocol text.
std::string AsciiLower(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) noexcept;
bool StartsWith(std::string_view s, std::string_view prefix) noexcept;
bool EndsWith(std::string_view s, std::string_view suffix) noexcept;

// "True" / "False", as the system prints booleans.
inline const char* BoolText(bool b) noexcept { return b ? "True" : "False"; }

}  // namespace corvane::host::text
