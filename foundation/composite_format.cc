#include "foundation/composite_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::foundation {

namespace {

using Kind = CompositeArg::Kind;

// The platform's limits on an item's index and width, and ours on a format's digits (a format
// string must not make one line take gigabytes).
constexpr std::int64_t kMaxIndexOrWidth = 1'000'000;
constexpr int kMaxPrecision = 99;

[[noreturn]] void ThrowBadFormat() {
  throw host::FormatException("Input string was not in a correct format.");
}
[[noreturn]] void ThrowBadSpecifier() {
  throw host::FormatException("Format specifier was invalid.");
}

// The shortest text that reads back as `value`, laid out as the platform does: scientific
// notation ("1.5E+20", "1E-05") when the decimal exponent is at least `digits` or below -4.
std::string ShortestText(double value, bool single) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto result =
      single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                             std::chars_format::scientific)
             : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr - buffer);
  const std::size_t e = text.find('e');
  std::string out;
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c == '-') out += '-';
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int scale = exponent + 1;  // digits before the decimal point
  const int max_digits = single ? 7 : 15;
  if (scale > max_digits || scale < -3) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += exponent < 0 ? "E-" : "E+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (scale <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-scale), '0').append(digits);
  } else if (static_cast<std::size_t>(scale) >= digits.size()) {
    out.append(digits).append(scale - digits.size(), '0');
  } else {
    out.append(digits, 0, scale).append(".").append(digits, scale);
  }
  return out;
}

// "D5" -> ('D', 5); an empty format, or G without digits (the same), -> (0, -1).
std::pair<char, int> ParseSpecifier(std::string_view format) {
  if (format.empty()) return {0, -1};
  const char letter = format[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) ThrowBadSpecifier();
  if (format.size() == 1) return {letter == 'G' || letter == 'g' ? '\0' : letter, -1};
  int precision = 0;
  const auto digits = format.substr(1);
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), precision);
  if (error != std::errc() || end != digits.data() + digits.size() || precision > kMaxPrecision)
    ThrowBadSpecifier();
  return {letter, precision};
}

std::string Padded(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
  return digits;
}

std::string FormatInteger(bool negative, std::uint64_t magnitude, std::uint64_t bits, char letter,
                          int precision) {
  const std::string sign = negative ? "-" : "";
  switch (letter) {
    case 0:
      return sign + std::to_string(magnitude);
    case 'D':
    case 'd':
      return sign + Padded(std::to_string(magnitude), precision);
    case 'X':
      return Padded(fmt::format("{:X}", bits), precision);
    case 'x':
      return Padded(fmt::format("{:x}", bits), precision);
    case 'F':
    case 'f': {
      const int decimals = precision < 0 ? 2 : precision;
      std::string out = sign + std::to_string(magnitude);
      if (decimals > 0) out.append(".").append(decimals, '0');
      return out;
    }
    default:
      ThrowBadSpecifier();
  }
}

std::string FormatFloating(double value, bool single, char letter, int precision) {
  switch (letter) {
    case 0:
      return ShortestText(value, single);
    case 'F':
    case 'f':
      if (!std::isfinite(value)) return ShortestText(value, single);
      return fmt::format("{:.{}f}", value, precision < 0 ? 2 : precision);
    default:
      ThrowBadSpecifier();
  }
}

// Characters as the platform counts them: UTF-16 code units.
std::size_t Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();)
    units += host::text::DecodeUtf8(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at `pos` up to the platform's limit.
std::int64_t ReadNumber(std::string_view format, std::size_t& pos) {
  if (pos >= format.size() || !IsDigit(format[pos])) ThrowBadFormat();
  std::int64_t value = 0;
  while (pos < format.size() && IsDigit(format[pos])) {
    value = value * 10 + (format[pos++] - '0');
    if (value >= kMaxIndexOrWidth) ThrowBadFormat();
  }
  return value;
}

void SkipSpaces(std::string_view format, std::size_t& pos) {
  while (pos < format.size() && format[pos] == ' ') ++pos;
}

}  // namespace

namespace detail {
std::string CharText(char32_t c) {
  std::string out;
  host::text::AppendUtf8(out, c);
  return out;
}
}  // namespace detail

std::string FormatArgument(const CompositeArg& arg, std::string_view format) {
  switch (arg.kind_) {
    case Kind::Null:
      return {};
    case Kind::Text:
      return std::string(arg.text_);
    case Kind::Object:
      return arg.object_text_(arg.object_);
    case Kind::Signed:
    case Kind::Unsigned: {
      const auto [letter, precision] = ParseSpecifier(format);
      const bool negative = arg.kind_ == Kind::Signed && arg.signed_ < 0;
      const std::uint64_t bits =
          arg.kind_ == Kind::Signed ? static_cast<std::uint64_t>(arg.signed_) : arg.unsigned_;
      const std::uint64_t magnitude = negative ? 0 - bits : bits;
      const std::uint64_t mask =
          arg.width_ >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * arg.width_)) - 1;
      return FormatInteger(negative, magnitude, bits & mask, letter, precision);
    }
    case Kind::Single:
    case Kind::Double: {
      const auto [letter, precision] = ParseSpecifier(format);
      return FormatFloating(arg.double_, arg.kind_ == Kind::Single, letter, precision);
    }
  }
  return {};
}

std::string ToText(const CompositeArg& arg) { return FormatArgument(arg, {}); }

std::string CompositeFormat(std::string_view format, std::span<const CompositeArg> args) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t pos = 0; pos < format.size();) {
    const char c = format[pos++];
    if (c == '}') {
      if (pos < format.size() && format[pos] == '}') {
        out += '}';
        ++pos;
        continue;
      }
      ThrowBadFormat();
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (pos < format.size() && format[pos] == '{') {
      out += '{';
      ++pos;
      continue;
    }
    const std::int64_t index = ReadNumber(format, pos);
    SkipSpaces(format, pos);
    std::int64_t width = 0;
    bool left = false;
    if (pos < format.size() && format[pos] == ',') {
      ++pos;
      SkipSpaces(format, pos);
      if (pos < format.size() && format[pos] == '-') {
        left = true;
        ++pos;
      }
      width = ReadNumber(format, pos);
      SkipSpaces(format, pos);
    }
    std::string_view item_format;
    if (pos < format.size() && format[pos] == ':') {
      const std::size_t start = ++pos;
      while (pos < format.size() && format[pos] != '}') {
        if (format[pos] == '{') ThrowBadFormat();
        ++pos;
      }
      item_format = format.substr(start, pos - start);
    }
    if (pos >= format.size() || format[pos] != '}') ThrowBadFormat();
    ++pos;
    if (static_cast<std::size_t>(index) >= args.size()) {
      throw host::FormatException(
          "Index (zero based) must be greater than or equal to zero and less than the size of "
          "the argument list.");
    }
    const std::string text = FormatArgument(args[index], item_format);
    const std::size_t length = Length(text);
    const std::size_t pad = static_cast<std::size_t>(width) > length ? width - length : 0;
    if (!left) out.append(pad, ' ');
    out += text;
    if (left) out.append(pad, ' ');
  }
  return out;
}

}  // namespace corvane::foundation
