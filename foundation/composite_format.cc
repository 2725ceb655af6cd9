#include "foundation/composite_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::foundation {

namespace {

using Kind = CompositeArg::Kind;

// The platform's limits on an item's index and width, and ours on a format's precision (a format
// string must not make one line take gigabytes).
constexpr std::int64_t kMaxIndexOrWidth = 1'000'000;
constexpr int kMaxPrecision = 99;

// Significant digits that custom formats keep of a double and of a float; also the fewest digits
// before the point that the general format writes without an exponent.
constexpr int kDoubleDigits = 15;
constexpr int kSingleDigits = 7;

[[noreturn]] void ThrowBadFormat() {
  throw host::FormatException("Input string was not in a correct format.");
}
[[noreturn]] void ThrowBadSpecifier() {
  throw host::FormatException("Format specifier was invalid.");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A number as its significant decimal digits: 0.d1d2d3... x 10^scale, with neither leading nor
// trailing zeros; zero has no digits and scale 0. A floating-point value keeps the sign of a
// negative zero (and of a value rounded to zero), an integer does not.
struct Number {
  std::string digits;
  std::int64_t scale = 0;
  bool negative = false;
  bool floating = false;
};

Number FromInteger(bool negative, std::uint64_t magnitude) {
  Number n;
  if (magnitude == 0) return n;
  n.negative = negative;
  n.digits = std::to_string(magnitude);
  n.scale = static_cast<std::int64_t>(n.digits.size());
  while (n.digits.back() == '0') n.digits.pop_back();
  return n;
}

// Reads what to_chars wrote: "1.2345e+06", "12.50", "-0.000".
Number FromCharsText(std::string_view text, bool negative) {
  Number n;
  n.negative = negative;
  n.floating = true;
  if (text.starts_with('-')) text.remove_prefix(1);
  std::int64_t exponent = 0;
  if (const std::size_t e = text.find('e'); e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool minus = digits.starts_with('-');
    if (minus || digits.starts_with('+')) digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (minus) exponent = -exponent;
    text = text.substr(0, e);
  }
  const std::size_t point = text.find('.');
  std::string all(text.substr(0, point));
  n.scale = static_cast<std::int64_t>(all.size()) + exponent;
  if (point != std::string_view::npos) all.append(text.substr(point + 1));
  const std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    n.scale = 0;
    return n;
  }
  n.scale -= static_cast<std::int64_t>(first);
  n.digits = all.substr(first, all.find_last_not_of('0') - first + 1);
  return n;
}

// The exact value's digits, correctly rounded (ties to even): the shortest that read back to the
// same value, a count of significant digits, or a count of digits after the point.
enum class DigitMode { Shortest, Significant, Fractional };

Number FromFloating(double value, bool single, DigitMode mode, int count) {
  // Enough for the 309 integer digits of the largest double and 101 fraction digits.
  char buffer[512];
  char* const end = buffer + sizeof buffer;
  std::to_chars_result result{};
  switch (mode) {
    case DigitMode::Shortest:
      result = single ? std::to_chars(buffer, end, static_cast<float>(value),
                                      std::chars_format::scientific)
                      : std::to_chars(buffer, end, value, std::chars_format::scientific);
      break;
    case DigitMode::Significant:
      result = std::to_chars(buffer, end, value, std::chars_format::scientific, count - 1);
      break;
    case DigitMode::Fractional:
      result = std::to_chars(buffer, end, value, std::chars_format::fixed, count);
      break;
  }
  return FromCharsText(std::string_view(buffer, result.ptr), std::signbit(value));
}

// Keeps the first `count` digits. Digits that are already correctly rounded (a floating-point
// value under a standard format) are only cut; others round half away from zero.
void Round(Number& n, std::int64_t count, bool correctly_rounded) {
  const auto size = static_cast<std::int64_t>(n.digits.size());
  const bool up = !correctly_rounded && count >= 0 && count < size &&
                  n.digits[static_cast<std::size_t>(count)] >= '5';
  n.digits.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, size)));
  if (up) {
    while (!n.digits.empty() && n.digits.back() == '9') n.digits.pop_back();
    if (n.digits.empty()) {
      n.digits = "1";
      ++n.scale;
    } else {
      ++n.digits.back();
    }
  } else {
    while (!n.digits.empty() && n.digits.back() == '0') n.digits.pop_back();
  }
  if (n.digits.empty()) {
    n.scale = 0;
    if (!n.floating) n.negative = false;
  }
}

// Hands out a number's digits in order, then zeros.
class DigitReader {
 public:
  explicit DigitReader(const Number& n) : digits_(n.digits) {}
  bool More() const { return next_ < digits_.size(); }
  char Next() { return More() ? digits_[next_++] : '0'; }
  std::string_view Rest() const { return std::string_view(digits_).substr(next_); }

 private:
  std::string_view digits_;
  std::size_t next_ = 0;
};

void AppendExponent(std::string& out, std::int64_t exponent, char letter, int min_digits,
                    bool plus) {
  out += letter;
  if (exponent < 0) {
    out += '-';
  } else if (plus) {
    out += '+';
  }
  const std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int>(digits.size()) < min_digits) out.append(min_digits - digits.size(), '0');
  out += digits;
}

// The integer part (in groups of three when asked) and `decimals` digits after the point.
void AppendFixed(std::string& out, const Number& n, int decimals, bool grouped) {
  DigitReader digits(n);
  if (n.scale > 0) {
    for (std::int64_t pos = n.scale; pos > 0; --pos) {
      out += digits.Next();
      if (grouped && pos > 1 && (pos - 1) % 3 == 0) out += ',';
    }
  } else {
    out += '0';
  }
  if (decimals <= 0) return;
  out += '.';
  const std::int64_t zeros = n.scale < 0 ? std::min<std::int64_t>(-n.scale, decimals) : 0;
  out.append(static_cast<std::size_t>(zeros), '0');
  for (std::int64_t i = zeros; i < decimals; ++i) out += digits.Next();
}

// "1.234560E+003": one digit, the point and the rest of `count` digits, a 3-digit exponent.
void AppendScientific(std::string& out, const Number& n, int count, char letter) {
  DigitReader digits(n);
  out += digits.Next();
  if (count != 1) {
    out += '.';
    for (int i = 1; i < count; ++i) out += digits.Next();
  }
  AppendExponent(out, n.digits.empty() ? 0 : n.scale - 1, letter, 3, true);
}

// Fixed point, or an exponent of at least 2 digits when the digits before the point would number
// more than `max_digits` or the value is below 0.0001.
void AppendGeneral(std::string& out, const Number& n, std::int64_t max_digits, char letter) {
  std::int64_t pos = n.scale;
  const bool scientific = pos > max_digits || pos < -3;
  if (scientific) pos = 1;
  DigitReader digits(n);
  if (pos > 0) {
    for (; pos > 0; --pos) out += digits.Next();
  } else {
    out += '0';
  }
  if (digits.More() || pos < 0) {
    out += '.';
    out.append(static_cast<std::size_t>(-pos), '0');
    out += digits.Rest();
  }
  if (scientific) AppendExponent(out, n.scale - 1, letter, 2, true);
}

// The standard formats other than D and X. `general_digits` is the general format's limit when
// no precision is given (the shortest digits of a floating-point value).
std::string FormatStandard(Number n, char letter, int precision, std::int64_t general_digits) {
  const bool exact = n.floating;
  const auto decimals = [precision](int fallback) { return precision < 0 ? fallback : precision; };
  std::string out;
  switch (letter) {
    case 'C':
    case 'c': {
      const int count = decimals(2);
      Round(n, n.scale + count, exact);
      out += n.negative ? "(\u00A4" : "\u00A4";
      AppendFixed(out, n, count, true);
      if (n.negative) out += ')';
      return out;
    }
    case 'E':
    case 'e': {
      const int count = decimals(6) + 1;
      Round(n, count, exact);
      if (n.negative) out += '-';
      AppendScientific(out, n, count, letter);
      return out;
    }
    case 'F':
    case 'f':
    case 'N':
    case 'n': {
      const int count = decimals(2);
      Round(n, n.scale + count, exact);
      if (n.negative) out += '-';
      AppendFixed(out, n, count, letter == 'N' || letter == 'n');
      return out;
    }
    case 'G':
    case 'g':
    case 'R':
    case 'r': {
      const bool general = letter == 'G' || letter == 'g';
      if (!general && !n.floating) ThrowBadSpecifier();  // round-trip is for floating point
      std::int64_t max_digits = general_digits;
      if (general && precision > 0) {
        Round(n, precision, exact);
        max_digits = precision;
      }
      if (n.negative) out += '-';
      AppendGeneral(out, n, max_digits, letter == 'G' || letter == 'R' ? 'E' : 'e');
      return out;
    }
    case 'P':
    case 'p': {
      const int count = decimals(2);
      n.scale += 2;
      Round(n, n.scale + count, exact);
      if (n.negative) out += '-';
      AppendFixed(out, n, count, true);
      out += " %";
      return out;
    }
    default:
      ThrowBadSpecifier();
  }
}

constexpr std::string_view kPerMille = "\u2030";

// Where section `index` (0 positive, 1 negative, 2 zero) of a custom format starts: 0, the first
// section, when that one is missing or empty.
std::size_t FindSection(std::string_view format, int index) {
  if (index == 0) return 0;
  for (std::size_t pos = 0; pos < format.size();) {
    const char c = format[pos++];
    if (c == '\'' || c == '"') {
      while (pos < format.size() && format[pos++] != c) {
      }
    } else if (c == '\\') {
      if (pos < format.size()) ++pos;
    } else if (c == ';' && --index == 0) {
      return pos < format.size() && format[pos] != ';' ? pos : 0;
    }
  }
  return 0;
}

// What one section of a custom format asks for, in placeholder counts.
struct Layout {
  std::int64_t digit_count = 0;   // '0' and '#' placeholders
  std::int64_t decimal_pos = -1;  // placeholders before the point
  std::int64_t first_zero = std::numeric_limits<std::int64_t>::max();
  std::int64_t last_zero = 0;
  std::int64_t scale_adjust = 0;  // "%" and per mille scale up, "," before the point down
  bool scientific = false;
  bool grouped = false;
};

Layout ScanSection(std::string_view format, std::size_t pos) {
  Layout layout;
  std::int64_t thousand_pos = -1;
  std::int64_t thousand_count = 0;
  while (pos < format.size() && format[pos] != ';') {
    const char c = format[pos++];
    switch (c) {
      case '#':
        ++layout.digit_count;
        break;
      case '0':
        layout.first_zero = std::min(layout.first_zero, layout.digit_count);
        layout.last_zero = ++layout.digit_count;
        break;
      case '.':
        if (layout.decimal_pos < 0) layout.decimal_pos = layout.digit_count;
        break;
      case ',':
        if (layout.digit_count > 0 && layout.decimal_pos < 0) {
          if (thousand_pos == layout.digit_count) {
            ++thousand_count;
            break;
          }
          if (thousand_pos >= 0) layout.grouped = true;
          thousand_pos = layout.digit_count;
          thousand_count = 1;
        }
        break;
      case '%':
        layout.scale_adjust += 2;
        break;
      case '\'':
      case '"':
        while (pos < format.size() && format[pos++] != c) {
        }
        break;
      case '\\':
        if (pos < format.size()) ++pos;
        break;
      case 'E':
      case 'e':
        if ((pos < format.size() && format[pos] == '0') ||
            (pos + 1 < format.size() && (format[pos] == '+' || format[pos] == '-') &&
             format[pos + 1] == '0')) {
          while (++pos < format.size() && format[pos] == '0') {
          }
          layout.scientific = true;
        }
        break;
      default:
        if (format.substr(pos - 1).starts_with(kPerMille)) {
          layout.scale_adjust += 3;
          pos += kPerMille.size() - 1;
        }
        break;
    }
  }
  if (layout.decimal_pos < 0) layout.decimal_pos = layout.digit_count;
  if (thousand_pos >= 0) {
    // Commas right before the point divide by a thousand each; others group.
    if (thousand_pos == layout.decimal_pos) {
      layout.scale_adjust -= thousand_count * 3;
    } else {
      layout.grouped = true;
    }
  }
  return layout;
}

// A custom numeric format ("#,##0.00;(#,##0.00);zero", "0.0E+0", "0%", quoted literals).
std::string FormatCustom(Number n, std::string_view format) {
  std::size_t section = FindSection(format, n.digits.empty() ? 2 : n.negative ? 1 : 0);
  Layout layout;
  for (;;) {
    layout = ScanSection(format, section);
    if (n.digits.empty()) {
      if (!n.floating) n.negative = false;
      n.scale = 0;
      break;
    }
    n.scale += layout.scale_adjust;
    Round(
        n,
        layout.scientific ? layout.digit_count : n.scale + layout.digit_count - layout.decimal_pos,
        false);
    // A value that rounds to zero takes the zero section.
    if (n.digits.empty()) {
      if (const std::size_t zero = FindSection(format, 2); zero != section) {
        section = zero;
        continue;
      }
    }
    break;
  }

  const std::int64_t decimal_pos = layout.decimal_pos;
  // Integer places that print a zero, and fraction places that do (as a negative count).
  const std::int64_t first_zero =
      layout.first_zero < decimal_pos ? decimal_pos - layout.first_zero : 0;
  const std::int64_t last_zero =
      layout.last_zero > decimal_pos ? decimal_pos - layout.last_zero : 0;
  // dig_pos: the place of the next digit, counted down to 1 before the point. adjust > 0: integer
  // digits beyond the placeholders, written at the first one; < 0: placeholders beyond the digits.
  std::int64_t dig_pos = layout.scientific ? decimal_pos : std::max(n.scale, decimal_pos);
  std::int64_t adjust = layout.scientific ? 0 : n.scale - decimal_pos;
  const std::int64_t written_places =
      std::max(first_zero, dig_pos + std::min<std::int64_t>(adjust, 0));
  const auto separator_after = [&](std::int64_t place) {
    return layout.grouped && place > 1 && (place - 1) % 3 == 0 && place - 1 < written_places;
  };

  std::string out;
  const bool sign = n.negative && section == 0;
  if (sign && n.scale != 0) out += '-';
  DigitReader digits(n);
  bool scientific = layout.scientific;
  bool decimal_written = false;
  for (std::size_t pos = section; pos < format.size() && format[pos] != ';';) {
    const char c = format[pos++];
    if (adjust > 0 && (c == '#' || c == '0' || c == '.')) {
      for (; adjust > 0; --adjust, --dig_pos) {
        out += digits.Next();
        if (separator_after(dig_pos)) out += ',';
      }
    }
    switch (c) {
      case '#':
      case '0': {
        char digit = 0;
        if (adjust < 0) {
          ++adjust;
          if (dig_pos <= first_zero) digit = '0';
        } else if (digits.More()) {
          digit = digits.Next();
        } else if (dig_pos > last_zero) {
          digit = '0';
        }
        if (digit != 0) {
          out += digit;
          if (separator_after(dig_pos)) out += ',';
        }
        --dig_pos;
        break;
      }
      case '.':
        // Only the first point, and only when a fraction digit follows.
        if (dig_pos == 0 && !decimal_written &&
            (last_zero < 0 || (decimal_pos < layout.digit_count && digits.More()))) {
          out += '.';
          decimal_written = true;
        }
        break;
      case '%':
        out += '%';
        break;
      case ',':
        break;
      case '\'':
      case '"':
        while (pos < format.size() && format[pos] != c) out += format[pos++];
        if (pos < format.size()) ++pos;
        break;
      case '\\':
        if (pos < format.size()) out += format[pos++];
        break;
      case 'E':
      case 'e': {
        if (!scientific) {
          out += c;
          if (pos < format.size() && (format[pos] == '+' || format[pos] == '-'))
            out += format[pos++];
          while (pos < format.size() && format[pos] == '0') out += format[pos++];
          break;
        }
        bool plus = false;
        int min_digits = 0;
        if (pos < format.size() && format[pos] == '0') {
          ++min_digits;
        } else if (pos + 1 < format.size() && (format[pos] == '+' || format[pos] == '-') &&
                   format[pos + 1] == '0') {
          plus = format[pos] == '+';
        } else {
          out += c;
          break;
        }
        while (++pos < format.size() && format[pos] == '0') ++min_digits;
        AppendExponent(out, n.digits.empty() ? 0 : n.scale - decimal_pos, c,
                       std::min(min_digits, 10), plus);
        scientific = false;
        break;
      }
      default:
        out += c;
        break;
    }
  }
  if (sign && n.scale == 0 && !out.empty()) out.insert(0, "-");
  return out;
}

// A standard format is a letter with up to two digits of precision; anything else is custom.
struct Specifier {
  char letter = 'G';
  int precision = -1;
  bool custom = false;
};

Specifier ParseSpecifier(std::string_view format) {
  if (format.empty()) return {};
  if (!IsLetter(format[0])) return {0, -1, true};
  std::size_t pos = 1;
  std::int64_t precision = 0;
  while (pos < format.size() && IsDigit(format[pos])) {
    precision = std::min<std::int64_t>(precision * 10 + (format[pos++] - '0'), kMaxPrecision + 1);
  }
  if (pos < format.size()) return {0, -1, true};
  if (precision > kMaxPrecision) ThrowBadSpecifier();
  return {format[0], format.size() == 1 ? -1 : static_cast<int>(precision), false};
}

std::string Padded(std::string digits, int precision) {
  if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
  return digits;
}

std::string FormatInteger(bool negative, std::uint64_t magnitude, std::uint64_t bits,
                          std::string_view format) {
  const Specifier spec = ParseSpecifier(format);
  if (spec.custom) return FormatCustom(FromInteger(negative, magnitude), format);
  const char upper = static_cast<char>(spec.letter & ~0x20);
  if (upper == 'G' ? spec.precision < 1 : upper == 'D') {
    return (negative ? "-" : "") + Padded(std::to_string(magnitude), spec.precision);
  }
  if (upper == 'X') {
    return Padded(spec.letter == 'X' ? fmt::format("{:X}", bits) : fmt::format("{:x}", bits),
                  spec.precision);
  }
  return FormatStandard(FromInteger(negative, magnitude), spec.letter, spec.precision, 0);
}

std::string FormatFloating(double value, bool single, std::string_view format) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  const int precise = single ? kSingleDigits : kDoubleDigits;
  const Specifier spec = ParseSpecifier(format);
  if (spec.custom) {
    return FormatCustom(FromFloating(value, single, DigitMode::Significant, precise), format);
  }
  const int precision = spec.precision;
  Number n;
  switch (spec.letter) {
    case 'C':
    case 'c':
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      n = FromFloating(value, single, DigitMode::Fractional, precision < 0 ? 2 : precision);
      break;
    case 'P':
    case 'p':
      n = FromFloating(value, single, DigitMode::Fractional, (precision < 0 ? 2 : precision) + 2);
      break;
    case 'E':
    case 'e':
      n = FromFloating(value, single, DigitMode::Significant, (precision < 0 ? 6 : precision) + 1);
      break;
    case 'G':
    case 'g':
      n = precision > 0 ? FromFloating(value, single, DigitMode::Significant, precision)
                        : FromFloating(value, single, DigitMode::Shortest, 0);
      break;
    case 'R':
    case 'r':
      n = FromFloating(value, single, DigitMode::Shortest, 0);
      break;
    default:
      ThrowBadSpecifier();
  }
  const auto general_digits =
      std::max<std::int64_t>(static_cast<std::int64_t>(n.digits.size()), precise);
  return FormatStandard(std::move(n), spec.letter, precision, general_digits);
}

// Characters as the platform counts them: UTF-16 code units.
std::size_t Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();)
    units += host::text::DecodeUtf8(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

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
      const bool negative = arg.kind_ == Kind::Signed && arg.signed_ < 0;
      const std::uint64_t bits =
          arg.kind_ == Kind::Signed ? static_cast<std::uint64_t>(arg.signed_) : arg.unsigned_;
      const std::uint64_t magnitude = negative ? 0 - bits : bits;
      const std::uint64_t mask =
          arg.width_ >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * arg.width_)) - 1;
      return FormatInteger(negative, magnitude, bits & mask, format);
    }
    case Kind::Single:
    case Kind::Double:
      return FormatFloating(arg.double_, arg.kind_ == Kind::Single, format);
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
