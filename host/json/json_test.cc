/*
 * Pins down the JSON reader: the depth bound, the byte offset in parse errors, the repair of
 * ill-formed UTF-8, and which values the strict and loose field readers take. Tests either parse a
 * short literal and hand the value to the readers, or pass bad text to ParseError and compare the
 * message. They share no state, so they may run in any order.
 */
#include "host/json/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/errors.h"

namespace corvane::host::json {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Nested(int depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Returns a fixed text when nothing is thrown, so an unexpected success shows up as a failed
// comparison; an exception of another type is not caught here and fails the test.
std::string ParseError(std::string_view text) {
  try {
    (void)Parse(text);
  } catch (const ArgumentException& e) {
    return e.Message();
  }
  return "no error";
}

TEST(JsonTest, NestingIsBoundedWithTheParseError) {
  EXPECT_EQ(Parse(Nested(kMaxDepth, "1")).dump(), Nested(kMaxDepth, "1"));
  // The first bracket too deep is byte 65.
  EXPECT_EQ(ParseError(Nested(kMaxDepth + 1)), "JSON parse error at byte 65.");
  // The offset is the prefix plus the brackets up to the first one too deep. In the first case the
  // prefix is 24 bytes and its object takes one level, so 63 brackets fit and the 64th is refused
  // at 24 + 64 = 88. The third prefix is 13 bytes with two objects open, so the 63rd bracket is
  // refused at 13 + 63 = 76.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"resourceProviderData":)" + Nested(10000) + "}", "JSON parse error at byte 88."},
      // Brackets inside a string do not count.
      {R"({"a":"[[[[","b":)" + Nested(70) + "}", "JSON parse error at byte 80."},
      {R"({"data":{"x":)" + Nested(30000) + "}}", "JSON parse error at byte 76."},
      // A syntax error before the depth bound is the one reported.
      {"[1,]" + Nested(100), "JSON parse error at byte 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(ParseError(c.text), c.message);
  }
}

TEST(JsonTest, ParseErrorsNameTheByteAndNeverQuoteTheText) {
  const std::string secret = "c2MmpvB9JNoreA6rNQFrqsipfO==";
  for (const std::string& text : {R"({"masterKey":")" + secret, R"({"masterKey":)" + secret + "}",
                                  R"({"n":1e999,"masterKey":")" + secret + R"("})"}) {
    const std::string message = ParseError(text);
    EXPECT_THAT(message, HasSubstr("JSON parse error"));
    // Looks for the first four characters only, so a message quoting just the start of the value
    // fails too.
    EXPECT_THAT(message, Not(HasSubstr("c2Vj")));
  }
  EXPECT_EQ(ParseError(""), "JSON parse error at byte 1.");
  EXPECT_EQ(ParseError("{oops"), "JSON parse error at byte 2.");
}

// In the case with seven replacements, E0 cannot be followed by 80, nor F4 by 90, so those six
// bytes give one each; the cut-off E2 82 is a single subpart and gives the seventh.
TEST(JsonTest, IllFormedUtf8BecomesReplacementsAsThePlatformDecodes) {
  const Value profile = Parse("{\"resourceVersion\":\"1.0.0\xff\"}");
  EXPECT_EQ(profile["resourceVersion"], "1.0.0\uFFFD");
  const Value reply =
      Parse("{\"code\":\"200\",\"msg\":\"\xb3\xc9\xb9\xa6\",\"data\":{\"keyEpoch\":3}}");
  EXPECT_EQ(reply["msg"], "\uFFFD\u0279\uFFFD");  // C9 B9 is well-formed
  EXPECT_EQ(reply["data"]["keyEpoch"], 3);
  // One replacement per maximal subpart, as the text helper decodes.
  EXPECT_EQ(Parse("[\"\xE0\x80\xF4\x90\x80\x80\xE2\x82\"]")[0],
            "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  // Outside a string a replaced byte is still no JSON.
  EXPECT_EQ(ParseError("[1,\xff]"), "JSON parse error at byte 4.");
}

TEST(JsonTest, IntegersAreWholeNumbersInsideTheFieldRange) {
  const Value j = Parse(
      R"({"big":41846744073055161096,"e20":1e20,"u33":4294967297,"i3e9":3000000000,
          "neg":-5,"whole":7.0,"half":7.5,"max64":18446744073709551615,"min32":-2147483648,
          "text":"7","bool":true})");
  auto read_u32 = [&](const char* key) {
    std::uint32_t out = 1;
    Read(j, key, out);
    return out;
  };
  auto read_i32 = [&](const char* key) {
    std::int32_t out = 1;
    Read(j, key, out);
    return out;
  };
  auto read_i64 = [&](const char* key) {
    std::int64_t out = 1;
    // The bound is typed because T is deduced from both `out` and the minimum; a plain 0 would
    // deduce int and match no overload.
    Read(j, key, out, std::int64_t{0});
    return out;
  };
  // "big" exceeds 2^64 - 1, so the parser holds it as a floating-point number, like "e20"; the
  // strict reader refuses both by kind, as it does 7.0, before any range check.
  for (const char* key : {"big", "e20", "u33", "neg", "half", "whole", "max64", "text", "bool"})
    EXPECT_THROW(read_u32(key), InvalidDataException) << key;
  EXPECT_EQ(read_u32("i3e9"), 3000000000u);
  // A whole floating-point number stands for an integer only where the reader is loose.
  std::uint32_t loose = 0;
  ReadLoose(j, "whole", loose);
  EXPECT_EQ(loose, 7u);
  EXPECT_THROW(ReadLoose(j, "e20", loose), InvalidDataException);
  EXPECT_THROW(ReadLoose(j, "big", loose), InvalidDataException);
  EXPECT_EQ(ToInteger<std::int64_t>(Value(-9.007199254740992e15), "x"), -9007199254740992);
  // This double is 2^63, one past the largest int64_t; the reader's test d < 2^63 stops it before
  // a cast that would be undefined.
  EXPECT_THROW(ToInteger<std::int64_t>(Value(9.2233720368547758e18), "x"), InvalidDataException);
  for (const char* key : {"i3e9", "u33", "big", "half"})
    EXPECT_THROW(read_i32(key), InvalidDataException) << key;
  EXPECT_EQ(read_i32("min32"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(read_i32("neg"), -5);
  // A size: not negative.
  for (const char* key : {"big", "e20", "neg", "max64", "min32"})
    EXPECT_THROW(read_i64(key), InvalidDataException) << key;
  EXPECT_EQ(read_i64("u33"), 4294967297);
  EXPECT_EQ(read_i64("absent"), 1);
  std::size_t size = 0;
  Read(j, "max64", size);
  EXPECT_EQ(size, std::numeric_limits<std::uint64_t>::max());
  try {
    read_u32("e20");
  } catch (const InvalidDataException& e) {
    EXPECT_EQ(e.Message(), "Invalid JSON value for 'e20'.");
  }
}

TEST(JsonTest, StrictAndLooseReaders) {
  const Value j = Parse(
      R"({"s":"a","n":0,"f":1.5,"b":false,"nul":null,"list":["x","y"],"mixed":["x",1],
          "obj":{"k":1}})");
  std::string s = "keep";
  Read(j, "nul", s);
  Read(j, "absent", s);
  EXPECT_EQ(s, "keep");
  Read(j, "s", s);
  EXPECT_EQ(s, "a");
  EXPECT_THROW(Read(j, "n", s), InvalidDataException);
  bool b = true;
  Read(j, "b", b);
  EXPECT_FALSE(b);
  EXPECT_THROW(Read(j, "s", b), InvalidDataException);
  std::vector<std::string> list;
  Read(j, "list", list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
  EXPECT_THROW(Read(j, "mixed", list), InvalidDataException);
  std::optional<std::int32_t> maybe = 3;
  // Unlike a plain field, an optional does not keep its old value on null: the 3 is cleared.
  Read(j, "nul", maybe);
  EXPECT_FALSE(maybe);
  Read(j, "n", maybe);
  EXPECT_EQ(maybe, 0);
  EXPECT_THROW(Read(Value::array(), "s", s), InvalidDataException);
  EXPECT_NE(FindObject(j, "obj"), nullptr);
  EXPECT_EQ(FindObject(j, "list"), nullptr);

  // Loose: numbers and booleans as text, other kinds keep the default, bad integers are refused.
  std::string text;
  ReadLoose(j, "n", text);
  EXPECT_EQ(text, "0");
  ReadLoose(j, "b", text);
  EXPECT_EQ(text, "false");
  ReadLoose(j, "obj", text);
  EXPECT_EQ(text, "false");
  std::int32_t i = 9;
  ReadLoose(j, "s", i);
  ReadLoose(Value::array(), "n", i);
  EXPECT_EQ(i, 9);
  // A number that does not fit is an error even for the loose reader, while the text "a" above was
  // merely passed over.
  EXPECT_THROW(ReadLoose(j, "f", i), InvalidDataException);
}

}  // namespace
}  // namespace corvane::host::json
