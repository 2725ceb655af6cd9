/*
 * Feeds ParseStringTable JSON written as C++ literals and checks the table or the error that comes
 * back. Accepted input covers escapes, empty texts, broken UTF-8 and repeated keys. Refused input
 * must raise InvalidDataException, with a fixed message and at most a byte position as the inner
 * error.
 */
#include "host/l10n/string_table.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace corvane::host::l10n {
namespace {

TEST(StringTableTest, ReadsEveryEntryAsText) {
  const StringTable table = ParseStringTable(
      "\xEF\xBB\xBF{\"greeting\": \"Hello, {0}!\", \"empty\": \"\", \"han\": \"\\u4F60\\u597D\"}" +
      std::string());
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("greeting"), "Hello, {0}!");
  EXPECT_EQ(table.at("empty"), "");
  EXPECT_EQ(table.at("han"), "你好");
  EXPECT_TRUE(ParseStringTable("{}").empty());
}

TEST(StringTableTest, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split after \xFF because a hex escape would otherwise take in the "b" as
  // another digit. 0xFF occurs nowhere in UTF-8, and 0xC3 lacks its second byte; each becomes one
  // U+FFFD, in keys as well as values.
  const StringTable table = ParseStringTable(
      "{\"k\": \"a\xFF"
      "b\", \"\xC3\": \"v\"}");
  EXPECT_EQ(table.at("k"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(table.at("\xEF\xBF\xBD"), "v");
}

TEST(StringTableTest, RefusesWhatIsNotAFlatTableWithoutQuotingIt) {
  struct Case {
    const char* json;
    const char* message;
    const char* inner;
  };
  // Positions count from 1: the unclosed object is 14 bytes long, so its error is at byte 15, just
  // past the end. In the trailing text, "tr" could still begin "true", so the error falls on the
  // "a", byte 14.
  const Case cases[] = {
      {"", "The string table is not valid JSON.", "JSON parse error at byte 1."},
      {"{\"secret\": \"x\"", "The string table is not valid JSON.", "JSON parse error at byte 15."},
      {"{\"a\": \"x\"} trailing-secret", "The string table is not valid JSON.",
       "JSON parse error at byte 14."},
      {"[\"secret\"]", "The string table is not an object.", ""},
      {"\"secret\"", "The string table is not an object.", ""},
      {"{\"a\": \"x\", \"b\": 7}", "The string table holds an entry that is not a text.", ""},
      {"{\"a\": {\"secret\": \"x\"}}", "The string table holds an entry that is not a text.", ""},
      {"{\"a\": [\"x\"]}", "The string table holds an entry that is not a text.", ""},
      {"{\"a\": null}", "The string table holds an entry that is not a text.", ""},
  };
  for (const Case& c : cases) {
    try {
      ParseStringTable(c.json);
      ADD_FAILURE() << c.json << " accepted";
    } catch (const InvalidDataException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.json;
      EXPECT_EQ(ErrorMessage(e.InnerException()), c.inner) << c.json;
      EXPECT_EQ(e.ToString().find("secret"), std::string::npos);
    }
  }
  // A repeated key is not an error; the later value wins.
  EXPECT_EQ(ParseStringTable(R"({"a": "first", "a": "last"})").at("a"), "last");
}

TEST(StringTableTest, DeepNestingFailsWithoutRecursion) {
  // The brackets are never closed, so the text is invalid at any depth; a parser that used stack
  // for each one could overflow before reporting it.
  std::string json = "{\"a\": ";
  json.append(100000, '[');
  EXPECT_THROW(ParseStringTable(json), InvalidDataException);
}

}  // namespace
}  // namespace corvane::host::l10n
