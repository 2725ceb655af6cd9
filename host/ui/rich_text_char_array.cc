/*
 * Turns a slice of UTF-16 into UTF-8 and sets it on a label, checking the bounds before anything
 * changes.
 */
#include "host/ui/rich_text_char_array.h"

#include <string>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::ui {

void SetCharArray(RichTextLabel& label, std::span<const char16_t> array, std::int32_t start,
                  std::int32_t length) {
  if (start < 0 || static_cast<std::size_t>(start) > array.size())
    throw ArgumentOutOfRangeException("start");
  // The start is already known to lie within the array, so the subtraction cannot wrap, whereas
  // start + length could overflow.
  if (length < 0 || static_cast<std::size_t>(length) > array.size() - start)
    throw ArgumentOutOfRangeException("length");
  // Reused, so a label fed slices many times a second costs no allocation per slice.
  thread_local std::string utf8;
  utf8.clear();
  const std::span<const char16_t> slice = array.subspan(start, length);
  for (std::size_t i = 0; i < slice.size() && slice[i] != u'\0'; ++i) {
    char32_t c = slice[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < slice.size() && slice[i + 1] >= 0xDC00 &&
        slice[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++i also steps over
      // the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (slice[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    text::AppendUtf8(utf8, c);
  }
  label.SetText(utf8);
}

}  // namespace corvane::host::ui
