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
  };
  const Case cases[] = {
      {"", "The string table is not valid JSON. offset=1"},
      {"{\"secret\": \"x\"", "The string table is not valid JSON. offset=15"},
      {"{\"a\": \"x\"} trailing-secret", "The string table is not valid JSON. offset=14"},
      {"[\"secret\"]", "The string table is not an object."},
      {"\"secret\"", "The string table is not an object."},
      {"{\"a\": \"x\", \"b\": 7}", "The string table holds an entry that is not a text. entry=2"},
      {"{\"a\": {\"secret\": \"x\"}}",
       "The string table holds an entry that is not a text. entry=1"},
      {"{\"a\": [\"x\"]}", "The string table holds an entry that is not a text. entry=1"},
      {"{\"a\": null}", "The string table holds an entry that is not a text. entry=1"},
      {"{\"a\": \"x\", \"a\": \"secret\"}", "The string table names an entry twice. entry=2"},
      {"{\"a\": \"\\ud800\"}", "The string table is not valid JSON. offset=14"},
  };
  for (const Case& c : cases) {
    try {
      ParseStringTable(c.json);
      ADD_FAILURE() << c.json << " accepted";
    } catch (const InvalidDataException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.json;
      EXPECT_EQ(e.Message().find("secret"), std::string::npos);
    }
  }
}

TEST(StringTableTest, DeepNestingFailsWithoutRecursion) {
  std::string json = "{\"a\": ";
  json.append(100000, '[');
  EXPECT_THROW(ParseStringTable(json), InvalidDataException);
}

}  // namespace
}  // namespace corvane::host::l10n
