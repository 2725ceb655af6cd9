/*
 * Checks that a valid profile parses and yields its key, and that each broken rule, unreadable
 * text or bad key is refused with the right error. The cases start from the record made by Valid
 * and change one part of it, so a refusal can be traced to that part.
 */
#include "security/resource_security_runtime_profile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "host/errors.h"

namespace corvane::security {
namespace {

using Profile = ResourceSecurityRuntimeProfile;

// Base64 of the bytes 1..32.
constexpr std::string_view kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";

nlohmann::json Valid() {
  return {{"formatVersion", 1},      {"mode", 2},
          {"keyEpoch", 3},           {"resourceVersion", "1.0.0"},
          {"masterKeyBase64", kKey}, {"catalogFileName", "catalog.enc"}};
}

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Gives the message of an InvalidDataException, or nullopt when Parse succeeds. Another exception
// type passes through and fails the test, so data errors and JSON syntax errors stay apart.
std::optional<std::string> DataError(std::string_view text) {
  try {
    Profile::Parse(Bytes(text));
  } catch (const host::InvalidDataException& e) {
    return e.Message();
  }
  return std::nullopt;
}

TEST(ResourceSecurityRuntimeProfileTest, ParsesAndReadsTheKey) {
  auto profile = Profile::Parse(Bytes(Valid().dump()));
  EXPECT_EQ(profile.keyEpoch, 3);
  EXPECT_EQ(profile.resourceVersion, "1.0.0");
  auto key = Profile::ReadMasterKey(&profile);
  ASSERT_EQ(key.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(key[i], i + 1);
}

TEST(ResourceSecurityRuntimeProfileTest, DecodesTextThatIsNotUtf8AsThePlatformDoes) {
  std::string text = Valid().dump();
  // Spliced in after dump, since the JSON library refuses by default to serialise a string that is
  // not valid UTF-8. The lone byte 0xFF must come back as one replacement character.
  text.replace(text.find("1.0.0"), 5, "1.0.0\xff");
  EXPECT_EQ(Profile::Parse(Bytes(text)).resourceVersion, "1.0.0\uFFFD");
}

TEST(ResourceSecurityRuntimeProfileTest, RefusesBrokenProfiles) {
  const std::string invalid = "Resource security runtime profile is invalid.";
  struct Case {
    const char* field;
    nlohmann::json value;
  } cases[] = {
      {"formatVersion", 2},
      {"mode", 0},
      {"mode", 1},
      {"keyEpoch", 0},
      {"keyEpoch", -1},
      {"resourceVersion", " "},
      {"masterKeyBase64", ""},
      {"catalogFileName", "Catalog.enc"},
      {"catalogFileName", "catalog.enc "},
  };
  for (const auto& c : cases) {
    nlohmann::json j = Valid();
    // Replaces a single field of a valid record, so no other rule can cause the refusal.
    j[c.field] = c.value;
    EXPECT_EQ(DataError(j.dump()), invalid) << c.field << "=" << c.value;
  }
  EXPECT_EQ(DataError("null"), invalid);
  EXPECT_EQ(DataError("[1]"), invalid);
  EXPECT_EQ(DataError(""), "Resource security runtime profile is empty.");
  EXPECT_THROW(Profile::Parse(Bytes("{not json")), host::ArgumentException);
  // Numbers an integer field cannot hold are invalid data, never wrapped.
  for (const char* field : {"keyEpoch", "mode", "formatVersion"}) {
    // 4294967299 is 2^32 + 3 and would wrap to 3, a valid epoch; 1e20 is too large and 3.5 is not
    // whole. The error names the field because the read fails before Validate runs.
    for (const nlohmann::json& value :
         {nlohmann::json(4294967299LL), nlohmann::json(1e20), nlohmann::json(3.5)}) {
      nlohmann::json j = Valid();
      j[field] = value;
      EXPECT_EQ(DataError(j.dump()), "Invalid JSON value for '" + std::string(field) + "'.")
          << field << "=" << value;
    }
  }
  EXPECT_THROW(Profile::Validate(nullptr), host::InvalidDataException);
}

TEST(ResourceSecurityRuntimeProfileTest, ReadMasterKeyChecksTheKeyText) {
  struct Case {
    std::string key;
    std::string error;
  } cases[] = {
      {"!!!!", "Resource security runtime profile master key is not valid Base64."},
      {" " + std::string(kKey),
       "Resource security runtime profile master key is not valid Base64."},
      {"AQID", "Resource security runtime profile master key must be 32 bytes."},
  };
  for (const auto& c : cases) {
    auto profile = Profile::Parse(Bytes(Valid().dump()));
    // Changed after Parse so that only ReadMasterKey sees it. None of the texts is blank, so they
    // pass Validate and fail in the decoder; "AQID" is valid Base64 but gives 3 bytes.
    profile.masterKeyBase64 = c.key;
    try {
      Profile::ReadMasterKey(&profile);
      // Reached only if no exception was thrown; without it a bad key that was accepted would pass
      // unnoticed.
      ADD_FAILURE() << c.key;
    } catch (const host::InvalidDataException& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvane::security
