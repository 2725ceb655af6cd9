// StringBuffer::AppendFormat: a format that cannot be applied raises FormatException, one that
// does not fit the buffer OverflowException, and nothing else; an applied format is its
// literal runs and its items, each appended as on its own.
#include <limits>
#include <string>

#include "foundation/string_buffer.h"
#include "fuzz/fuzz_target.h"
#include "host/errors.h"

namespace {

namespace foundation = corvane::foundation;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("items", "a{0}b{1}c{2}d{3}e{4}f{5}g{6}h{7}i{8}");
  out.Add("spaces-and-signs", "{ 1 }{+2}{\t3\n}{-0}{08}");
  out.Add("bad", "{9}{-1}{x}{}{2147483648}{");
  out.Add("unclosed", "text {0");
  out.Add("non-utf8", "\xff{0}\xc0\xaf\xed\xa0\x80{6}");
  out.Add("long", std::string(5000, 'z') + "{0}");
}

const std::int32_t kInt = -2147483647 - 1;
const std::int64_t kLong = std::numeric_limits<std::int64_t>::max();
const float kFloat = 3.14159f;
const double kDouble = -0.005;
const char16_t kChar = u'\u4e2d';
const std::string_view kText = "text \xe2\x82\xac";
const std::u16string_view kText16 = u"\xd83d\xde00 wide";
const bool kBool = false;

const foundation::FormatArg kArgs[] = {kInt,  kLong,   kFloat, kDouble, kChar,
                                       kText, kText16, kBool,  nullptr};

// What one piece appends on its own; nothing when it does not fit.
std::u16string Alone(std::string_view format) {
  foundation::StringBuffer buffer;
  buffer.AppendFormat(format, std::span<const foundation::FormatArg>(kArgs));
  return std::u16string(buffer.AsSpan());
}

}  // namespace

CORVANE_FUZZ_TARGET(string_buffer_format, Seeds) {
  const std::string_view format = corvane::fuzz::AsText(data);
  foundation::StringBuffer buffer;
  try {
    buffer.AppendFormat(format, std::span<const foundation::FormatArg>(kArgs));
  } catch (const host::FormatException&) {
    return;
  } catch (const host::OverflowException&) {
    return;
  }
  std::u16string pieces;
  for (std::size_t at = 0; at < format.size();) {
    const std::size_t open = format.find('{', at);
    if (open != at) {
      const std::string_view run =
          format.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at);
      pieces += Alone(run);
      at += run.size();
      continue;
    }
    const std::size_t close = format.find('}', open);
    FUZZ_CHECK(close != std::string_view::npos);
    pieces += Alone(format.substr(open, close - open + 1));
    at = close + 1;
  }
  FUZZ_CHECK(pieces == buffer.AsSpan());
}
