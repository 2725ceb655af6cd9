/*
 * Runs the startup configuration service against a local HTTP server and checks what it accepts,
 * stores and reports. A test serves or breaks the reply at /gm, starts the request, and runs
 * frames until the task ends; then it reads the config, the stored JSON, the log or the error
 * text. The service keeps its state in statics and asks no more after a success, so it is reset
 * around each test and before a further request within one. The last tests check the record and
 * the update facts built from an accepted reply.
 */
#include "startup/startup_remote_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/text.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {

// Puts the service into states that other operations produce, and reaches the reply parser.
struct StartupRemoteConfigTestPeer {
  // Sets the flag directly, so the update facts can be tested without going through the operation
  // that would set it.
  static void UsePackagedBaseline(bool use) {
    StartupShellConfigRuntime::GetState().use_packaged_resource_baseline = use;
  }
  // Local initialisation comes first because the parser fills blank reply fields from local
  // values. `key_transport` tells the parser whether the reply came in a way that may carry a
  // master key, so both answers can be tested without a TLS server.
  static std::shared_ptr<StartupRemoteConfig> Parse(std::string_view text, bool key_transport) {
    StartupShellConfigRuntime::EnsureLocalInitialized();
    return StartupShellConfigRuntime::ParseSecurityRemoteConfigResponse(text, "GM HTTP",
                                                                        key_transport);
  }
};

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Runtime = StartupShellConfigRuntime;
using Peer = StartupRemoteConfigTestPeer;
using host::tasks::Task;
using nlohmann::json;
using testing::HttpFault;
using testing::HttpServer;
using testing::RunFramesUntil;

// Master key text for mode 0 replies. It must not turn up in a log line.
constexpr std::string_view kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
// The smallest section these tests use for success: no key, key URL or catalog hash. The log then
// names the key source as packaged-profile.
const json kPackagedKeySection = {{"mode", 2}, {"keyEpoch", 0}};

// Builds a reply that is accepted as it stands. Some values have blanks around them to show the
// trimming, and cdnRoot ends in two slashes, which trimming keeps but the native update URL does
// not. channelFeature is JSON dumped into a string, so the section is encoded twice. `edit` works
// on the whole reply before it is turned into text.
std::string Reply(const json& section = kPackagedKeySection,
                  const std::function<void(json&)>& edit = {}) {
  json data = {{"clientChannel", "remote-channel"},
               {"resVersion", " 1.2.0 "},
               {"appVersion", "2.1.0.5"},
               {"loginChannel", "login-channel"},
               {"loginUrl", " https://login.example/ "},
               {"serverVer", "s1"},
               {"reportUrl", "https://report.example/"},
               {"cdnRoot", " https://cdn.example/root// "},
               {"channelFeature", json{{"resourceSecurity", section}}.dump()}};
  json reply = {{"code", "200"}, {"data", data}};
  if (edit) edit(reply);
  return reply.dump();
}

template <typename T>
bool Finish(const Task<T>& task) {
  return RunFramesUntil([&] { return task.IsCompleted(); });
}

// The failure of a finished task as "Type: message", empty when it succeeded.
template <typename T>
std::string Failure(const Task<T>& task) {
  // EXPECT is used because ASSERT cannot return from a function with a result. The text "still
  // running" keeps a task that never ended from looking like a success.
  EXPECT_TRUE(Finish(task));
  return task.IsCompleted() ? host::ErrorMessage(task.Exception()) : "still running";
}

class RemoteConfigTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    testing::EngineTest::SetUp();
    // An accepted configuration left by an earlier test would keep this one from sending its
    // request.
    Runtime::ResetForTest();
    host::fs::SetPersistentDataPath(dir_ / "persistent");
    // The app version 1.2.0 and the packaged resource version 1.0.0 differ, so a test can tell
    // which of them filled a blank field.
    host::engine::Application::SetVersion("1.2.0");
    host::engine::Resources::SetForTest("Startup/LocalResVersion", R"({"resVersion":"1.0.0"})");
    SetRemoteConfigUrl(server_.Url("/gm"));
    ResourceSecurityFlowTrace::Begin("test");
    server_.Serve("/gm", Reply(), "application/json");
  }
  void TearDown() override {
    Runtime::ResetForTest();
    testing::EngineTest::TearDown();
  }

  static void SetRemoteConfigUrl(std::string_view url) {
    // The channel name holds non-ASCII characters, a blank and an ampersand, so the query string
    // is right only if the value is percent-encoded.
    json data = {{"gameId", 7}, {"clientChannel", "官方 a&b"}, {"remoteConfigUrl", url}};
    host::engine::Resources::SetForTest("data", data.dump());
  }

  std::shared_ptr<StartupRemoteConfig> Ensure() {
    // For requests expected to succeed; tests of failures keep the task and read its exception
    // instead.
    auto task = Runtime::EnsureRemoteConfigAsync();
    EXPECT_TRUE(Finish(task));
    return task.Result();
  }

  HttpServer server_;
  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(RemoteConfigTest, SuccessIsStoredOncePerProcess) {
  auto config = Ensure();
  EXPECT_EQ(config->clientChannel, "remote-channel");
  EXPECT_EQ(config->resVersion, "1.2.0");
  EXPECT_EQ(config->appVersion, "2.1.0.5");
  EXPECT_EQ(config->loginUrl, "https://login.example/");
  EXPECT_EQ(config->cdnRoot, "https://cdn.example/root//");
  EXPECT_EQ(config->resourceSecurityMode(), 2);
  // The stored JSON is the reply as received, with its blanks, while the fields of the config are
  // trimmed. Comparing with a fresh Reply() works because the same input gives the same text.
  EXPECT_EQ(Runtime::RemoteConfigJson(), Reply());
  EXPECT_EQ(Runtime::GetRemoteConfig(), config);
  EXPECT_TRUE(
      log_.Contains("[StartupShell.Config] resource security config ready. mode=2, "
                    "resVersion=1.2.0"));
  EXPECT_TRUE(log_.Contains("stage=SECURITY_CONFIG_READY GM HTTP GM 参数已准备。"));
  EXPECT_TRUE(log_.Contains("keyEpoch=0, catalogSha256Present=False, keySource=packaged-profile"));

  // Never asked again in this process, also not after the launch scene restarts.
  ResourceSecurityFlowTrace::Begin("restart");
  // The same pointer comes back, not an equal copy, and the server has still seen one request.
  EXPECT_EQ(Ensure(), config);
  EXPECT_EQ(server_.RequestCount("/gm"), 1u);
}

TEST_F(RemoteConfigTest, CallersInOneFrameShareOneRequest) {
  // Both calls are made before a frame runs, so the second finds the first still under way and
  // waits for it.
  auto first = Runtime::EnsureRemoteConfigAsync();
  auto second = Runtime::EnsureRemoteConfigAsync();
  ASSERT_TRUE(Finish(first));
  ASSERT_TRUE(Finish(second));
  EXPECT_EQ(first.Result(), second.Result());
  EXPECT_EQ(server_.RequestCount("/gm"), 1u);
}

TEST_F(RemoteConfigTest, FailureIsNotStoredAndWaitersLearnIt) {
  // The fault lasts for one request, so the retry further down gets the normal reply.
  server_.SetFault("/gm", HttpFault{.status = 503, .times = 1});
  auto first = Runtime::EnsureRemoteConfigAsync();
  auto waiter = Runtime::EnsureRemoteConfigAsync();
  std::string url =
      server_.Url("/gm") + "?gameId=7&clientChannel=%E5%AE%98%E6%96%B9%20a%26b&appVersion=1.2.0";
  EXPECT_EQ(Failure(first), "[StartupShell.Config] GM 配置请求失败。url=" + url +
                                ", result=ProtocolError, error=HTTP/1.1 503 Service Unavailable");
  // The waiter does not get the request's own error. It finds no stored configuration once the
  // request has ended and reports that.
  EXPECT_EQ(Failure(waiter), "[StartupShell.Config] 配置请求已结束，但会话配置未初始化。");
  EXPECT_THROW(Runtime::GetRemoteConfig(), host::InvalidOperationException);
  EXPECT_EQ(Runtime::RemoteConfigJson(), "");

  // The failure left nothing behind that blocks a new attempt, and this call sends the second
  // request.
  EXPECT_EQ(Ensure()->resVersion, "1.2.0");
  EXPECT_EQ(server_.RequestCount("/gm"), 2u);
}

TEST_F(RemoteConfigTest, AReplyOverTheCapFailsAsATransferDoes) {
  // A valid reply of `size` bytes, padded with a field nobody reads.
  auto padded = [](std::size_t size) {
    // The filler goes in right after the 7 characters of `"msg":"`, inside the empty string, so
    // the reply stays valid JSON and ends up exactly `size` bytes long. `size` must not be below
    // the unpadded length, since the subtraction is unsigned and would wrap.
    std::string reply = Reply(kPackagedKeySection, [](json& j) { j["msg"] = ""; });
    reply.insert(reply.find("\"msg\":\"") + 7, size - reply.size(), 'x');
    return reply;
  };
  // One byte over the cap of 1048576. The two checks below each send a request of their own, one
  // reading the start of the message and the other its end.
  server_.Serve("/gm", padded((1 << 20) + 1), "application/json");
  EXPECT_THAT(
      Failure(Runtime::EnsureRemoteConfigAsync()),
      ::testing::StartsWith("[StartupShell.Config] GM 配置请求失败。url=" + server_.Url("/gm")));
  EXPECT_THAT(Failure(Runtime::EnsureRemoteConfigAsync()),
              ::testing::EndsWith(", result=DataProcessingError, error=The response body exceeds "
                                  "the limit of 1048576 bytes"));
  EXPECT_EQ(Runtime::RemoteConfigJson(), "");

  // Exactly 1048576 bytes is still accepted, so the limit is inclusive.
  server_.Serve("/gm", padded(1 << 20), "application/json");
  EXPECT_EQ(Ensure()->resVersion, "1.2.0");
}

TEST_F(RemoteConfigTest, TimeOut) {
  EXPECT_EQ(Runtime::RemoteConfigRequestTimeout(), 10);
  // Cut from the default of 10 so that the test need not wait long; the server would hold its
  // answer for 30 seconds.
  Runtime::SetRemoteConfigRequestTimeout(0.2);
  server_.SetFault("/gm", HttpFault{.delay = 30s});
  EXPECT_THAT(Failure(Runtime::EnsureRemoteConfigAsync()),
              HasSubstr(", result=ConnectionError, error=Request timeout"));
}

TEST_F(RemoteConfigTest, TextThatIsNotUtf8IsDecodedWithReplacements) {
  // A message nobody reads and a version, neither valid UTF-8.
  std::string reply = Reply();
  // Position 1 is just after the opening brace, so the extra field becomes the first member of the
  // object.
  reply.insert(1, "\"msg\":\"\xb3\xc9\xb9\xa6\",");
  // The 7 characters replaced are the version with its two blanks. The stray byte at the end must
  // become one replacement character and not fail the reply.
  reply.replace(reply.find(" 1.2.0 "), 7, "1.2.0\xff");
  server_.Serve("/gm", reply);
  auto config = Ensure();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->resVersion, "1.2.0\uFFFD");
  // The reply's text is what the request decoded.
  EXPECT_EQ(Runtime::RemoteConfigJson(), host::text::ToValidUtf8(reply));
}

TEST_F(RemoteConfigTest, EachMalformedReplyNamesItsCause) {
  const std::string p = "[StartupShell.Config] GM HTTP";
  auto edit = [](std::function<void(json&)> f) { return Reply(kPackagedKeySection, f); };
  // Replaces channelFeature with any JSON value, so a case can pass an object where a string is
  // required, or a string whose content is broken.
  auto feature = [&](json value) {
    return edit([=](json& j) { j["data"]["channelFeature"] = value; });
  };
  // The cases follow the reply inwards: body, code, data, channelFeature, section, then the
  // finished config. An empty `inner_type` means that no inner exception is expected. The code is
  // quoted as sent, blanks included. The key epoch 3000000000 is valid JSON but above the signed
  // 32-bit maximum of 2147483647, so it fails as bad data and not as a syntax error. The last case
  // drops cdnRoot because a missing resVersion would be filled from the packaged one.
  struct Case {
    std::string reply;
    std::string message;
    std::string inner_type;
  } cases[] = {
      {"", p + " 资源安全响应为空。", ""},
      {" \r\n", p + " 资源安全响应为空。", ""},
      {"{oops", p + " 资源安全响应解析失败。", "ArgumentException"},
      {"[1]", p + " 资源安全响应解析失败。", "ArgumentException"},
      {"null", p + " 资源安全响应解析结果为空。", ""},
      {edit([](json& j) { j["code"] = "0"; }), p + " 资源安全响应返回失败码。code=0", ""},
      {edit([](json& j) { j["code"] = 0; }), p + " 资源安全响应返回失败码。code=0", ""},
      {edit([](json& j) { j["code"] = " 500 "; }), p + " 资源安全响应返回失败码。code= 500 ", ""},
      {edit([](json& j) { j.erase("data"); }), p + " 资源安全响应缺少 data。", ""},
      {edit([](json& j) { j["data"] = nullptr; }), p + " 资源安全响应缺少 data。", ""},
      {feature(" "), p + " 资源安全响应缺少 data.channelFeature 字符串。", ""},
      {feature(json{{"resourceSecurity", kPackagedKeySection}}),
       p + " 资源安全响应缺少 data.channelFeature 字符串。", ""},
      {feature("{not json"), p + " data.channelFeature 字符串解析失败。", "ArgumentException"},
      {"{\"data\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
       p + " 资源安全响应解析失败。", "ArgumentException"},
      {feature(R"({"resourceSecurity":{"mode":2,"keyEpoch":3000000000}})"),
       p + " data.channelFeature 字符串解析失败。", "InvalidDataException"},
      {feature(R"({"resourceSecurity":{"mode":1e20,"keyEpoch":1}})"),
       p + " data.channelFeature 字符串解析失败。", "InvalidDataException"},
      {feature("null"), p + " data.channelFeature 缺少 resourceSecurity。", ""},
      {feature("{}"), p + " data.channelFeature 缺少 resourceSecurity。", ""},
      {Reply({{"mode", 2}, {"keyEpoch", 1}, {"catalogSha256", std::string(64, 'a')}}),
       p + " resourceSecurity 参数非法。mode=2, keyEpoch=1, masterKeyPresent=False, "
           "keyUrlPresent=False, catalogSha256Present=True。",
       "InvalidDataException"},
      {Reply({{"mode", 0}, {"keyEpoch", 1}, {"masterKey", "AQID"}}),
       p + " resourceSecurity 参数非法。mode=0, keyEpoch=1, masterKeyPresent=True, "
           "keyUrlPresent=False, catalogSha256Present=False。",
       "InvalidDataException"},
      {edit([](json& j) { j["data"].erase("cdnRoot"); }), p + " 响应缺少可用 resVersion/cdnRoot。",
       ""},
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    server_.Serve("/gm", c.reply);
    auto task = Runtime::EnsureRemoteConfigAsync();
    ASSERT_TRUE(Finish(task));
    ASSERT_TRUE(task.IsFaulted()) << c.message;
    try {
      // Rethrown to reach the message and the inner exception; an exception of another type
      // escapes the handler and fails the test.
      std::rethrow_exception(task.Exception());
    } catch (const host::InvalidOperationException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(host::ErrorTypeName(e.InnerException()), c.inner_type) << c.message;
    }
    // The count goes up by one per case, which shows that a refused reply is not remembered.
    EXPECT_EQ(server_.RequestCount("/gm"), ++requests) << "every call asks again";
    EXPECT_FALSE(log_.Contains(std::string(kKey)));
  }
  // Refused after the configuration was built: still not accepted.
  EXPECT_THROW(
      {
        try {
          Runtime::GetRemoteConfig();
        } catch (const host::InvalidOperationException& e) {
          EXPECT_EQ(e.Message(),
                    "[StartupShell.Config] GM 配置尚未完成异步请求，请先调用 "
                    "EnsureRemoteConfigAsync。");
          // Thrown on so that EXPECT_THROW sees the exception after its message has been checked.
          throw;
        }
      },
      host::InvalidOperationException);
  EXPECT_EQ(Runtime::RemoteConfigJson(), "");
}

// The code may be a number or text with blanks around it, and a missing or empty one counts as
// success. Without the reset in the loop the first accepted reply would be returned for the other
// cases, and their codes would not be read.
TEST_F(RemoteConfigTest, AcceptedCodes) {
  for (auto edit : std::vector<std::function<void(json&)>>{
           [](json& j) { j["code"] = " 200 "; }, [](json& j) { j.erase("code"); },
           [](json& j) { j["code"] = 200; }, [](json& j) { j["code"] = ""; }}) {
    Runtime::ResetForTest();
    ResourceSecurityFlowTrace::Begin("test");
    server_.Serve("/gm", Reply(kPackagedKeySection, edit));
    EXPECT_EQ(Ensure()->resVersion, "1.2.0");
  }
}

// Both channels end up with the packaged client channel. The app version comes from the
// application, 1.2.0, and the resource version from the local version file, 1.0.0.
TEST_F(RemoteConfigTest, BlankFieldsTakeThePackagedValues) {
  server_.Serve("/gm", Reply(kPackagedKeySection, [](json& j) {
                  j["data"]["clientChannel"] = " ";
                  j["data"]["loginChannel"] = "";
                  j["data"].erase("resVersion");
                  j["data"].erase("appVersion");
                }));
  auto config = Ensure();
  EXPECT_EQ(config->clientChannel, "官方 a&b");
  EXPECT_EQ(config->loginChannel, "官方 a&b");
  EXPECT_EQ(config->resVersion, "1.0.0");  // the effective active version
  EXPECT_EQ(config->appVersion, "1.2.0");
}

// The joining character depends on how the configured URL ends: a question mark if it has none,
// nothing after a trailing "?" or "&", and otherwise an ampersand. The blanks put around the URL
// must not reach the request.
TEST_F(RemoteConfigTest, QueryKeysJoinTheConfiguredUrl) {
  struct Case {
    std::string base;
    std::string target;
  } cases[] = {
      {"/gm", "/gm?gameId=7"},
      {"/gm?env=test", "/gm?env=test&gameId=7"},
      {"/gm?", "/gm?gameId=7"},
      {"/gm?env=test&", "/gm?env=test&gameId=7"},
  };
  for (const auto& c : cases) {
    Runtime::ResetForTest();
    // The server outlives the loop's cases, so its record is cleared for the check that exactly
    // one request was made.
    server_.ClearRequests();
    SetRemoteConfigUrl("  " + server_.Url(c.base) + " ");
    Ensure();
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].target,
              c.target + "&clientChannel=%E5%AE%98%E6%96%B9%20a%26b&appVersion=1.2.0");
  }
}

TEST_F(RemoteConfigTest, WithoutAUrlNothingIsRequested) {
  SetRemoteConfigUrl(" ");
  EXPECT_EQ(Failure(Runtime::EnsureRemoteConfigAsync()),
            "[StartupShell.Config] data.json 未配置 remoteConfigUrl，无法请求真实 GM。");
  try {
    // Without a URL the getter names that cause, and not the usual advice to make the request
    // first.
    Runtime::GetRemoteConfig();
    FAIL();
  } catch (const host::InvalidOperationException& e) {
    EXPECT_EQ(e.Message(),
              "[StartupShell.Config] data.json 未配置 remoteConfigUrl，无法请求远程 GM。");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RemoteConfigTest, LocalFailureFailsTheTask) {
  // Drops the packaged texts set up by the fixture. The error must arrive through the task, as
  // Failure reads it there, and not be thrown by the call itself.
  host::engine::Resources::ResetForTest();
  EXPECT_THAT(Failure(Runtime::EnsureRemoteConfigAsync()), HasSubstr("LocalResVersion"));
  EXPECT_TRUE(server_.Requests().empty());
}

// The test server speaks plain HTTP on a loopback host, so it can show only the accepted side. The
// refusal is reached by handing the parser a reply marked as not fit to carry a key.
TEST_F(RemoteConfigTest, MasterKeyOnlyOverTls) {
  const json gm = {{"mode", 0}, {"keyEpoch", 1}, {"masterKey", kKey}};
  // Plain http to a loopback host: development, accepted.
  EXPECT_EQ(Ensure()->resourceSecurityMode(), 2);
  Runtime::ResetForTest();
  server_.Serve("/gm", Reply(gm));
  EXPECT_EQ(Ensure()->resourceSecurityMode(), 0);

  // A reply that did not come over TLS.
  Runtime::ResetForTest();
  try {
    Peer::Parse(Reply(gm), false);
    FAIL();
  } catch (const host::InvalidOperationException& e) {
    EXPECT_EQ(e.Message(),
              "[StartupShell.Config] GM HTTP resourceSecurity 参数非法。mode=0, keyEpoch=1, "
              "masterKeyPresent=True, keyUrlPresent=False, catalogSha256Present=False。");
    // The outer message says which values were present without quoting them; the reason for the
    // refusal is in the inner exception.
    EXPECT_EQ(host::ErrorMessage(e.InnerException()),
              "Resource security mode=0 masterKey is accepted only from a remote configuration "
              "fetched over HTTPS (or from a loopback host).");
  }
  EXPECT_THROW(Runtime::GetRemoteConfig(), host::InvalidOperationException);
  EXPECT_EQ(Peer::Parse(Reply(gm), true)->resourceSecurityMode(), 0);
  // Other modes carry no key in the reply.
  Runtime::ResetForTest();
  // The same mark does no harm to a mode 2 reply, so the transport rule is tied to the key and not
  // to the reply as a whole.
  EXPECT_EQ(Peer::Parse(Reply(), false)->resourceSecurityMode(), 2);
  for (const auto& line : log_.Texts()) EXPECT_THAT(line, ::testing::Not(HasSubstr(kKey)));
}

TEST_F(RemoteConfigTest, RemoteConfigRecord) {
  StartupRemoteConfig config;
  EXPECT_EQ(config.resourceSecurityMode(), -1);
  EXPECT_FALSE(config.IsValid());
  try {
    config.GetResourceSecurityConfig();
    FAIL();
  } catch (const host::InvalidDataException& e) {
    EXPECT_EQ(e.Message(), "Startup remote config has no resourceSecurity parameters.");
  }
  // The tab in cdnRoot counts as blank, so after Normalize the record has a version but no root
  // and stays invalid. The section is judged separately and still passes.
  config.resVersion = " 1.0.0 ";
  config.cdnRoot = "\t";
  config.resourceSecurity = std::make_shared<ResourceSecurityRuntimeConfig>(
      ResourceSecurityRuntimeConfig{1, 2, "", " https://k.example/ ", ""});
  config.Normalize();
  EXPECT_EQ(config.resVersion, "1.0.0");
  EXPECT_EQ(config.cdnRoot, "");
  EXPECT_EQ(config.resourceSecurity->keyUrl, "https://k.example/");
  EXPECT_FALSE(config.IsValid());
  EXPECT_EQ(config.GetResourceSecurityConfig(), config.resourceSecurity);
  // Changed through the shared pointer after the section had passed once. The next call must
  // refuse it, which shows that the earlier result is not kept.
  config.resourceSecurity->keyUrl = "ftp://k.example/";
  EXPECT_THROW(config.GetResourceSecurityConfig(), host::InvalidDataException);
}

TEST_F(RemoteConfigTest, UpdateFacts) {
  EXPECT_THROW(Runtime::GetAppUpdateInfo(), host::InvalidOperationException);
  Ensure();
  ComparableVersion v;
  auto app = Runtime::GetAppUpdateInfo();
  // The target is the remote appVersion and the local version is the application's own. Equality
  // compares all four members, the check flag included.
  EXPECT_EQ(app, StartupAppUpdateInfo("2.1.0.5", "1.2.0", "", true));
  ASSERT_TRUE(app.TryGetTargetVersion(v));
  EXPECT_EQ(v.ToString(), "2.1.0.5");
  ASSERT_TRUE(app.TryGetLocalVersion(v));
  EXPECT_EQ(v.ToString(), "1.2.0");

  auto native = Runtime::GetNativeUpdateInfo();
  // The version is the remote resVersion. The two slashes at the end of cdnRoot become one before
  // the platform folder is added, so root// gives root/android/.
  EXPECT_EQ(native,
            StartupNativeUpdateInfo("1.2.0", "https://cdn.example/root/android/", "", true));
  EXPECT_TRUE(native.HasUpdate());
  ASSERT_TRUE(native.TryGetComparableVersion(v));
  EXPECT_EQ(v.ToString(), "1.2.0");

  // With the packaged baseline in use the accepted remote values are left aside: the app's target
  // becomes its own version with the check off, and the native version falls back to 1.0.0 without
  // a URL.
  Peer::UsePackagedBaseline(true);
  EXPECT_EQ(Runtime::GetAppUpdateInfo(), StartupAppUpdateInfo("1.2.0", "1.2.0", "", false));
  // The target text 1.2.0 would parse, so the false comes from the disabled check.
  EXPECT_FALSE(Runtime::GetAppUpdateInfo().TryGetTargetVersion(v));
  native = Runtime::GetNativeUpdateInfo();
  EXPECT_EQ(native, StartupNativeUpdateInfo("1.0.0", "", "", false));
  EXPECT_FALSE(native.HasUpdate());
}

TEST_F(RemoteConfigTest, BlankAppVersions) {
  // A blank remote version was already replaced by the app's own when the reply was read.
  server_.Serve("/gm", Reply(kPackagedKeySection, [](json& j) {
                  j["data"]["appVersion"] = " ";
                  // A root without a slash at its end gets one, the counterpart of the case with
                  // two.
                  j["data"]["cdnRoot"] = "https://cdn.example";
                }));
  Ensure();
  EXPECT_EQ(Runtime::GetAppUpdateInfo(), StartupAppUpdateInfo("1.2.0", "1.2.0", "", true));
  EXPECT_EQ(Runtime::GetNativeUpdateInfo().Url(), "https://cdn.example/android/");

  ComparableVersion v;
  // The target is refused for two separate reasons, a blank text here and a disabled check in the
  // next line. The constructor still trims and keeps the texts with the check off.
  EXPECT_FALSE(StartupAppUpdateInfo(" ", "1.2.0", "", true).TryGetTargetVersion(v));
  EXPECT_FALSE(StartupAppUpdateInfo("2.0.0", "1.2.0", "", false).TryGetTargetVersion(v));
  EXPECT_EQ(StartupAppUpdateInfo(" 2.0.0 ", "\t1.0.0", " u ", false).TargetVersion(), "2.0.0");
  EXPECT_FALSE(StartupNativeUpdateInfo("1.0.0", " ", "", true).HasUpdate());
}

}  // namespace
}  // namespace corvane::startup
