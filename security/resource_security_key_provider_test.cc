/*
 * Exercises the three key sources through ResolveAsync, with a test HTTP server in the place of
 * the key service. Run drives frames until a task completes and turns its failure into text that
 * the tests compare in full. It also logs the failure, so that TearDown can search the captured
 * log for key text and for the token in the request URL. The time-out is shared by the whole
 * process, so the test that lowers it has to put it back.
 */
#include "security/resource_security_key_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/errors.h"
#include "host/log/log.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace corvane::security {
namespace {

using namespace std::chrono_literals;
using host::crypto::SecureBytes;
using host::tasks::Task;
using nlohmann::json;
using startup::ResourceSecurityRuntimeConfig;
using ::testing::HasSubstr;
using testing::HttpFault;
using testing::HttpServer;
using testing::RunFramesUntil;
using Provider = ResourceSecurityKeyProvider;

// Base64 of the bytes 1..32, and of 31 bytes.
constexpr std::string_view kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
// Lets TearDown find key bytes that were logged as hex and not as Base64.
constexpr std::string_view kKeyHex = "0102030405060708090a0b0c0d0e0f10";
constexpr std::string_view kShortKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==";

// The decoded form of kKey, against which the successful results are compared: key[0] is 1 and
// key[31] is 32.
SecureBytes KeyBytes() {
  SecureBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}

std::shared_ptr<ResourceSecurityRuntimeConfig> Config(std::int32_t mode, std::int32_t epoch,
                                                      std::string key = "", std::string url = "") {
  // The brace list is positional, so its order has to follow the fields of the struct.
  return std::make_shared<ResourceSecurityRuntimeConfig>(
      ResourceSecurityRuntimeConfig{mode, epoch, std::move(key), std::move(url), ""});
}

// A valid reply of exactly `size` bytes, padded with a field nobody reads.
std::string Padded(std::size_t size) {
  // The value of "pad" is the only pair of adjacent quotes in the dump, so find lands on it
  // wherever the field is placed, and + 1 inserts between the quotes. The subtraction is unsigned:
  // size must be no smaller than the unpadded reply.
  std::string reply = json{{"pad", ""}, {"data", {{"keyEpoch", 4}, {"masterKey", kKey}}}}.dump();
  reply.insert(reply.find("\"\"") + 1, size - reply.size(), 'x');
  return reply;
}

class KeyProviderTest : public testing::EngineTest {
 protected:
  // Runs the task to its end; its failure as "Type: message", or empty on success.
  std::string Run(const Task<SecureBytes>& task) {
    // Not fatal: if the task never completes, the failure is recorded and the method goes on.
    EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    if (!task.IsFaulted()) return {};
    // As every caller does with the failure.
    host::log::Exception(task.Exception());
    // Includes the type name, so a test that compares the text also pins the exception type.
    return host::ErrorText(task.Exception());
  }
  std::shared_ptr<ResourceSecurityRuntimeConfig> Remote(std::int32_t epoch = 4) {
    // The token is a marker: it must reach the server in the request but stay out of messages and
    // the log.
    return Config(1, epoch, "", server_.Url("/key?token=secret-token"));
  }
  void TearDown() override {
    // No key text reaches the log, whatever happened.
    for (const auto& line : log_.Texts()) {
      // The first 16 characters are enough to find a key that was cut short, and kShortKey begins
      // with the same ones.
      EXPECT_THAT(line, ::testing::Not(HasSubstr(kKey.substr(0, 16))));
      EXPECT_THAT(line, ::testing::Not(HasSubstr(kKeyHex)));
      EXPECT_THAT(line, ::testing::Not(HasSubstr("secret-token")));
    }
    testing::EngineTest::TearDown();
  }
  HttpServer server_;
  testing::LogCapture log_;
};

// The task is checked without running a frame: mode 0 awaits nothing, so it is complete when
// ResolveAsync returns.
TEST_F(KeyProviderTest, GmDirectKeyNeedsNoRequest) {
  auto task = Provider::ResolveAsync(Config(0, 1, std::string(kKey)), nullptr);
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  EXPECT_EQ(task.Result(), KeyBytes());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(KeyProviderTest, PackagedKey) {
  // Format version 1, mode 2 and epoch 3 satisfy the profile's rules. ResolveAsync does not
  // compare this epoch with the 0 in the configuration.
  auto profile = std::make_shared<ResourceSecurityRuntimeProfileData>(
      ResourceSecurityRuntimeProfileData{1, 2, 3, "1.0.0", std::string(kKey), "catalog.enc"});
  auto task = Provider::ResolveAsync(Config(2, 0), profile);
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  EXPECT_EQ(task.Result(), KeyBytes());

  EXPECT_EQ(Run(Provider::ResolveAsync(Config(2, 0), nullptr)),
            "InvalidDataException: Resource security mode=2 packaged Profile is missing.");
}

// ResolveAsync is a coroutine, so even the null check at its start throws into the task and not at
// the call; Run reads each error from there.
TEST_F(KeyProviderTest, RefusalsArriveThroughTheTask) {
  EXPECT_EQ(Run(Provider::ResolveAsync(nullptr, nullptr)),
            "InvalidDataException: Resource security GM configuration is missing.");
  EXPECT_EQ(Run(Provider::ResolveAsync(Config(5, 1), nullptr)),
            "InvalidDataException: Resource security mode is unsupported. mode=5");
  EXPECT_EQ(Run(Provider::ResolveAsync(Config(0, 1, std::string(kShortKey)), nullptr)),
            "InvalidDataException: mode=0 masterKey must decode to 32 bytes.");
  // Key material travels only over TLS: no request is made to a plain-http key service.
  EXPECT_EQ(Run(Provider::ResolveAsync(Config(1, 1, "", "http://keys.example/key"), nullptr)),
            "InvalidDataException: Resource security mode=1 keyUrl must use HTTPS; plain HTTP is "
            "allowed only to a loopback host.");
}

TEST_F(KeyProviderTest, KeyServiceReplies) {
  // Ends at the path although the request carries a query, so the comparison fails if the token
  // appears in the message.
  const std::string failed =
      "InvalidDataException: Resource security dynamic key request failed. "
      "url=" +
      server_.Url("/key") + ", error=";
  // Some numbers of the table: in "not json" the unquoted key starts after 34 bytes, hence byte
  // 35. In "deep unread field" five bytes precede the brackets, so byte 69 is the 64th "[", where
  // the reader stops. 4294967300 is 2^32 + 4: cut to 32 bits it would become 4 and match the
  // expected epoch, so it has to be refused and not wrapped.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // empty: the key
  } cases[] = {
      {"no code", 200, json{{"data", {{"keyEpoch", 4}, {"masterKey", kKey}}}}.dump(), ""},
      {"code 200 padded", 200,
       json{{"code", " 200 "},
            {"data", {{"keyEpoch", 4}, {"masterKey", " " + std::string(kKey) + "\n"}}}}
           .dump(),
       ""},
      {"code 0", 200, json{{"code", "0"}, {"data", {{"keyEpoch", 4}, {"masterKey", kKey}}}}.dump(),
       "InvalidDataException: Resource security dynamic key service returned failure code. code=0"},
      {"epoch", 200, json{{"data", {{"keyEpoch", 5}, {"masterKey", kKey}}}}.dump(),
       "InvalidDataException: Resource security dynamic key epoch mismatch. expected=4, actual=5"},
      {"no key", 200, json{{"data", {{"keyEpoch", 4}, {"masterKey", " "}}}}.dump(),
       "InvalidDataException: Resource security dynamic key response has no masterKey."},
      {"not base64", 200, json{{"data", {{"keyEpoch", 4}, {"masterKey", "@@@@"}}}}.dump(),
       "InvalidDataException: Resource security dynamic key response masterKey is not Base64. "
       "---> FormatException: The input is not a valid Base-64 string as it contains a non-base 64 "
       "character, more than two padding characters, or an illegal character among the padding "
       "characters."},
      {"short key", 200, json{{"data", {{"keyEpoch", 4}, {"masterKey", kShortKey}}}}.dump(),
       "InvalidDataException: Resource security dynamic key response masterKey must decode to 32 "
       "bytes."},
      {"no data", 200, json{{"code", "200"}}.dump(),
       "InvalidDataException: Resource security dynamic key response is invalid."},
      {"null", 200, "null",
       "InvalidDataException: Resource security dynamic key response is invalid."},
      {"empty", 200, "", "InvalidDataException: Resource security dynamic key response is empty."},
      // The reader's own error, which never quotes the reply.
      {"not json", 200, "{\"data\":{\"keyEpoch\":4,\"masterKey\":" + std::string(kKey) + "}}",
       "ArgumentException: JSON parse error at byte 35."},
      {"404", 404, "", failed + "HTTP/1.1 404 Not Found"},
      // A message that is not UTF-8, in a field nobody reads.
      {"non-UTF-8 msg", 200,
       "{\"code\":\"200\",\"msg\":\"\xb3\xc9\xb9\xa6\",\"data\":{\"keyEpoch\":4,\"masterKey\":\"" +
           std::string(kKey) + "\"}}",
       ""},
      {"deep unread field", 200,
       "{\"x\":" + std::string(30000, '[') + std::string(30000, ']') +
           ",\"data\":{\"keyEpoch\":4,\"masterKey\":\"" + std::string(kKey) + "\"}}",
       "ArgumentException: JSON parse error at byte 69."},
      // The reply is held whole: one byte over the cap fails as the transfer would.
      {"at the cap", 200, Padded(64 << 10), ""},
      {"over the cap", 200, Padded((64 << 10) + 1),
       failed + "The response body exceeds the limit of 65536 bytes"},
      {"epoch out of range", 200,
       json{{"data", {{"keyEpoch", 4294967300LL}, {"masterKey", kKey}}}}.dump(),
       "InvalidDataException: Invalid JSON value for 'keyEpoch'."},
  };
  for (const auto& c : cases) {
    // Set again for each case, so that one path answers with that case's status and body.
    // Capturing c by reference is enough, as Run finishes the exchange within the iteration.
    server_.Route("/key", [&](const testing::HttpRequestRecord&) {
      return testing::HttpReply{c.status, c.body, "application/json", {}};
    });
    auto task = Provider::ResolveAsync(Remote(), nullptr);
    EXPECT_EQ(Run(task), c.error) << c.name;
    // Result is read only where a key is expected; the other cases end in a fault.
    if (c.error.empty()) {
      EXPECT_EQ(task.Result(), KeyBytes()) << c.name;
    }
  }
  // One plain GET each, no extra headers.
  auto requests = server_.Requests();
  // Fatal, because requests[0] is read next. Equal counts also show that a failed reply, the 404
  // included, is not requested again.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/key?token=secret-token");
  EXPECT_EQ(requests[0].Header("Range"), "");
}

TEST_F(KeyProviderTest, KeyServiceTimeOut) {
  // Relies on the default still being in place, which is why the last line of this test restores
  // it.
  EXPECT_EQ(Provider::DynamicKeyRequestTimeout(), 10);
  Provider::SetDynamicKeyRequestTimeout(0.2);
  server_.Serve("/key", "{}");
  // The delay is far longer than the 0.2 second limit. Had the "{}" body arrived, the error would
  // be the one for an invalid response, so the expected text proves that the time-out ended the
  // request.
  server_.SetFault("/key", HttpFault{.delay = 30s});
  EXPECT_EQ(Run(Provider::ResolveAsync(Remote(), nullptr)),
            "InvalidDataException: Resource security dynamic key request failed. url=" +
                server_.Url("/key") + ", error=Request timeout");
  Provider::SetDynamicKeyRequestTimeout(Provider::DynamicKeyRequestTimeoutSeconds);
}

TEST_F(KeyProviderTest, DecodeDynamicMasterKey) {
  // A tab before and a space after the key are trimmed; the empty text below stops at the blank
  // check and never reaches the decoder.
  EXPECT_EQ(Provider::DecodeDynamicMasterKey("\t" + std::string(kKey) + " "), KeyBytes());
  EXPECT_THROW(Provider::DecodeDynamicMasterKey(""), host::InvalidDataException);
}

}  // namespace
}  // namespace corvane::security
