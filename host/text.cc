/*
 * Classifies white space, decodes and encodes UTF-8, and builds trimming, validation and UTF-16
 * conversion on top of that. DecodeUtf8 consumes at least one byte per call, so the loops over it
 * end on any input. Ill-formed bytes come out as U+FFFD, and where a genuine U+FFFD must be told
 * apart, the consumed bytes decide. The trimming functions return views into the caller's text,
 * which must outlive them. The case helpers work byte by byte and change only A to Z.
 */
#include "host/text.h"

namespace corvane::host::text {

bool IsWhiteSpace(char32_t c) noexcept {
  if (c == U' ' || (c >= U'\t' && c <= U'\r')) return true;
  // Settles the rest of ASCII and the controls below U+0085 without the switch.
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends just before U+200B, the zero-width space, which does not count.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Needs `pos` < s.size(), since the lead byte is read unchecked. For E2 82 AC, c goes from 0x2 to
// 0x82 to 0x20AC.
char32_t DecodeUtf8(std::string_view s, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos++]);
  if (b0 < 0x80) return b0;
  // One U+FFFD per maximal subpart: a byte that cannot continue the sequence is left for the
  // next call, so "E0 80" gives two replacements and a cut "E2 82" one.
  int extra;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only start overlong forms; they fall through to the
  // replacement.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0xFFFD;
  }
  // The narrowed range holds for the second byte only, so each step resets it to 80..BF.
  for (int i = 0; i < extra; ++i, lo = 0x80, hi = 0xBF) {
    if (pos >= s.size()) return 0xFFFD;
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < lo || b > hi) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
    ++pos;
  }
  return c;
}

bool IsValidUtf8(std::string_view s) noexcept {
  for (std::size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t begin = pos;
    // U+FFFD itself decodes from three bytes; a replacement comes from fewer or other bytes.
    if (DecodeUtf8(s, pos) == 0xFFFD && s.substr(begin, pos - begin) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

namespace {
// Length in bytes of the white-space character ending at `end`, or 0.
std::size_t TrailingSpace(std::string_view s, std::size_t end) noexcept {
  std::size_t start = end;
  int back = 0;
  // Steps back over continuation bytes to a possible lead byte, at most four bytes, the longest
  // sequence.
  while (start > 0 && back < 4) {
    --start, ++back;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  std::size_t pos = start;
  const char32_t c = DecodeUtf8(s, pos);
  // The decoded character must end exactly at `end`. For a space followed by a stray 80, the walk
  // reaches the space, decodes one byte and stops short, so nothing is trimmed.
  return (pos == end && IsWhiteSpace(c)) ? end - start : 0;
}
}  // namespace

std::string_view TrimStart(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Decoding moves `next`, so `pos` still marks the start of the first character that is kept.
    std::size_t next = pos;
    if (!IsWhiteSpace(DecodeUtf8(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view TrimEnd(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t n = TrailingSpace(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view Trim(std::string_view s) noexcept { return TrimEnd(TrimStart(s)); }

bool IsBlank(std::string_view s) noexcept { return TrimStart(s).empty(); }

// Encodes what it is given without checking for surrogates or values above U+10FFFF; the callers
// here replace those first. U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  // Only a starting size: a single ill-formed byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t begin = pos;
    const char32_t c = DecodeUtf8(s, pos);
    if (c == 0xFFFD)
      AppendUtf8(out, c);
    else
      out.append(s.substr(begin, pos - begin));
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, as no sequence gives more UTF-16 units than it has bytes.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = DecodeUtf8(s, pos);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the high ten bits 0x3D give D83D, the low ten 0x200 give
      // DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts as a pair only if a low one follows; otherwise it is replaced alone
    // and the next unit is read on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte sequences are outside A to Z, so UTF-8 text stays intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) noexcept {
  // substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) noexcept {
  // The size test must come first: the unsigned difference would wrap, and substr would throw
  // inside a noexcept function.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace corvane::host::text
