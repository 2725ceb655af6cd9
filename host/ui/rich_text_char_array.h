// Feeding a rich-text label a slice of a UTF-16 character array, as text composers that write
// into pooled blocks do: the label reads the characters in place and keeps only what it shows.
// Threading: main thread, like the label.
#pragma once

#include <cstdint>
#include <span>

#include "host/ui/rich_text_label.h"

namespace corvane::host::ui {

// Shows array[start, start + length) on the label. The visible text ends at the first U+0000 of
// the slice; unpaired surrogates show as U+FFFD. ArgumentOutOfRangeException ("start" or
// "length") for a slice outside the array. Once the label has held a text as long, it allocates
// nothing.
void SetCharArray(RichTextLabel& label, std::span<const char16_t> array, std::int32_t start,
                  std::int32_t length);

}  // namespace corvane::host::ui
