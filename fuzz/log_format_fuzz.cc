// The logger's composite format strings: a format that cannot be applied raises FormatException
// and nothing else; an applied one gives well-formed UTF-8 for a well-formed format, leaves text
// without braces as it is, and is what the logger writes.
#include <cmath>
#include <limits>
#include <string>

#include "foundation/composite_format.h"
#include "foundation/game_log_kit.h"
#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "host/text.h"

namespace {

namespace foundation = corvane::foundation;
namespace host = corvane::host;

// Sits at index 12 of the argument list, so an item such as {12} formats an enum with a one-byte
// base type.
enum class Color : std::uint8_t { Red = 1 };

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("items", "{0} {1,-8}|{2:D3}|{3:N2}|{4,10:E2}|{5:X}|{6}|{7}|{8}|{9:P0}|{10:0.0#}|{11:R}");
  out.Add("custom", "{3:#,0.##;(#,0.##);zero} {2:00000} {3:0.0E+0} {3:'lit'\\#0%} {{escaped}}");
  out.Add("all-standard", "{0:C}{0:D}{0:E}{0:F}{0:G}{0:N}{0:P}{0:X}{3:R}{3:G17}{3:F99}{0:D99}");
  out.Add("bad", "{12}{0,}{0:}{,1}{0:Q}{ 0 }{-1}{0,1000000}{0:F100}}");
  out.Add("wide", "{0,999999}");
  out.Add("non-utf8", "\xff{0}\xc0\xaf{5}\xed\xa0\x80");
  out.Add("plain", "no braces at all, \xe4\xb8\xad\xe6\x96\x87");
}

}  // namespace

CORVANE_FUZZ_TARGET(log_format, Seeds) {
  const std::string_view format = corvane::fuzz::AsText(data);
  const int i = 42;
  const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  const double d = -1234.5678;
  const float f = 0.1f;
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  const std::string text = "text \xe2\x82\xac";
  const bool b = true;
  const char c = 'x';
  const double nan = std::nan("");
  const double huge = 1e300;
  const Color color = Color::Red;
  // An item's number is its place in this list, 0 to 12: {3} formats -1234.5678 and {8} formats
  // nullptr. Inserting a value in the middle would shift what the seeds exercise.
  const foundation::CompositeArg args[] = {i, smallest, i,    d, f,   largest, text,
                                           b, nullptr,  huge, c, nan, color};
  std::string result;
  try {
    result = foundation::CompositeFormat(format, args);
  } catch (const host::FormatException&) {
    return;
  }
  // Checked for a well-formed format alone, because literal text in the format may carry its bad
  // bytes into the result.
  if (host::text::IsValidUtf8(format)) FUZZ_CHECK(host::text::IsValidUtf8(result));
  if (format.find_first_of("{}") == std::string_view::npos) FUZZ_CHECK(result == format);

  // The logger writes exactly that text.
  std::string written;
  foundation::GameLogger::SetIsAllowReportLog(true);
  // The handler writes to a local by reference, so it must be removed before the target returns.
  const auto token = foundation::GameLogKit::AddGameLoggerExportEvent(
      [&](std::string_view line, auto) { written = line; });
  // Takes the same values in the same order as args, or the two texts would differ. It stands
  // outside the try: a format already applied above must not be refused here.
  foundation::GameLogKit::Info(format, i, smallest, i, d, f, largest, text, b, nullptr, huge, c,
                               nan, color);
  foundation::GameLogKit::RemoveGameLoggerExportEvent(token);
  foundation::GameLogger::SetIsAllowReportLog(false);
  // A search rather than an equality, so the exported line may hold more around the formatted
  // text.
  FUZZ_CHECK(written.find(result) != std::string::npos);
}
