// The remote configuration's reply: a refusal is InvalidOperationException (whatever the error
// inside); an accepted reply gives a valid configuration with a validated resource-security
// section, and a mode-0 key only when the reply came over a key transport. The first input byte
// says whether it did (bit 0).
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_target.h"
#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::startup {

struct StartupRemoteConfigFuzzPeer {
  // Local initialisation comes before the parse and is repeated for each input, since the target
  // resets the runtime first. "GM HTTP" is a fixed source label; whether the reply counts as
  // coming over a key transport is decided by the flag alone.
  static std::shared_ptr<StartupRemoteConfig> Parse(std::string_view text, bool key_transport) {
    StartupShellConfigRuntime::EnsureLocalInitialized();
    return StartupShellConfigRuntime::ParseSecurityRemoteConfigResponse(text, "GM HTTP",
                                                                        key_transport);
  }
};

}  // namespace corvane::startup

namespace {

using corvane::fuzz::Bytes;
using nlohmann::json;
namespace host = corvane::host;
namespace startup = corvane::startup;

// The security section is JSON inside a JSON string: it is dumped to text for channelFeature, then
// escaped again by the outer dump. A reader therefore has to parse twice to reach it. Several
// values carry spaces at their ends, so the seeds also exercise untidy input.
std::string Reply(const json& section, std::string_view code = "200") {
  const json data = {{"clientChannel", "remote-channel"},
                     {"resVersion", " 1.2.0 "},
                     {"appVersion", "2.1.0.5"},
                     {"loginUrl", " https://login.example/ "},
                     {"cdnRoot", " https://cdn.example/root// "},
                     {"channelFeature", json{{"resourceSecurity", section}}.dump()}};
  return json{{"code", code}, {"data", data}}.dump();
}

// The flag becomes byte 0 or 1, which the target reads back from bit 0; the reply follows
// unchanged.
Bytes Seed(bool key_transport, std::string_view reply) {
  Bytes bytes{static_cast<std::uint8_t>(key_transport)};
  bytes.insert(bytes.end(), reply.begin(), reply.end());
  return bytes;
}

void Seeds(corvane::fuzz::Seeds& out) {
  const std::string key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
  out.Add("packaged-key", Seed(false, Reply({{"mode", 2}, {"keyEpoch", 0}})));
  out.Add("gm-key", Seed(true, Reply({{"mode", 0}, {"keyEpoch", 3}, {"masterKey", key}})));
  // The same reply as the seed before, with the transport flag cleared. The target's mode check
  // fails if this one is accepted with mode 0.
  out.Add("gm-key-plain-http",
          Seed(false, Reply({{"mode", 0}, {"keyEpoch", 3}, {"masterKey", key}})));
  out.Add("key-service", Seed(true, Reply({{"mode", 1},
                                           {"keyEpoch", 9},
                                           {"keyUrl", "https://keys.example/k?t=1"},
                                           {"catalogSha256", std::string(64, 'a')}})));
  out.Add("failure-code", Seed(true, Reply({{"mode", 2}}, "500")));
  // Both numbers lie above 2147483647, the largest 32-bit signed value.
  out.Add("huge-numbers", Seed(true, Reply({{"mode", 1e20}, {"keyEpoch", 3000000000}})));
  out.Add("fractional", Seed(true, Reply({{"mode", 2.5}, {"keyEpoch", 0.5}})));
  out.Add("deep", Seed(true, std::string(100, '[') + std::string(100, ']')));
  out.Add("non-utf8", Seed(true, R"({"code":200,"data":{"resVersion":"1.\xff","cdnRoot":"x",)"
                                 R"("channelFeature":"{\"resourceSecurity\":{\"mode\":2}}"}})"));
}

// The static local makes this run once per process, so all inputs share one temporary folder
// instead of making one each.
void Prepare() {
  static const bool prepared = [] {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char folder[] = "/tmp/corvane-fuzz-XXXXXX";
    // Without the folder no input could be judged, so the process stops instead of reporting a
    // misleading result.
    if (!mkdtemp(folder)) std::abort();
    host::fs::SetPersistentDataPath(folder);
    host::engine::Application::SetVersion("1.2.0");
    host::engine::Resources::SetForTest("Startup/LocalResVersion", R"({"resVersion":"1.0.0"})");
    host::engine::Resources::SetForTest(
        "data", R"({"gameId":7,"clientChannel":"c","remoteConfigUrl":"https://gm.example/"})");
    return true;
  }();
  (void)prepared;
}

}  // namespace

CORVANE_FUZZ_TARGET(remote_config_envelope, Seeds) {
  if (data.empty()) return;
  Prepare();
  // Comes before each parse, so that an input's result does not hang on the inputs run before it
  // and a finding can be reproduced alone.
  startup::StartupShellConfigRuntime::ResetForTest();
  const bool key_transport = (data[0] & 1) != 0;
  std::shared_ptr<startup::StartupRemoteConfig> config;
  // InvalidOperationException is the one accepted refusal. Any other type, even an error from the
  // JSON reader, escapes the target.
  try {
    config = startup::StartupRemoteConfigFuzzPeer::Parse(corvane::fuzz::AsText(data.subspan(1)),
                                                         key_transport);
  } catch (const host::InvalidOperationException&) {
    return;
  }
  FUZZ_CHECK(config != nullptr && config->IsValid());
  const auto section = config->GetResourceSecurityConfig();
  FUZZ_CHECK(section != nullptr);
  // Reads as "mode 0 implies a key transport"; other modes pass with either flag.
  FUZZ_CHECK(section->mode != 0 || key_transport);
  FUZZ_CHECK(config->resourceSecurityMode() == section->mode);
  // The key is read in mode 0 alone, the mode in which the reply itself carries it.
  if (section->mode == 0) FUZZ_CHECK(section->ReadGmMasterKey().size() == 32);
}
