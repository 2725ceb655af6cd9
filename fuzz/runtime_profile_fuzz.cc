// The packaged runtime profile: a refusal is InvalidDataException, or the JSON reader's
// ArgumentException for text that is no JSON; an accepted profile passes validation again and
// yields its 32-byte key.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "security/resource_security_runtime_profile.h"

namespace {

using corvane::security::ResourceSecurityRuntimeProfile;
using nlohmann::json;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  const std::string key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
  const json profile = {{"formatVersion", 1},     {"mode", 2},
                        {"keyEpoch", 7},          {"resourceVersion", "1.0.0"},
                        {"masterKeyBase64", key}, {"catalogFileName", "catalog.enc"}};
  out.Add("valid", profile.dump());
  out.Add("bom", "\xef\xbb\xbf" + profile.dump());
  json edited = profile;
  edited["keyEpoch"] = 1e300;
  out.Add("huge-epoch", edited.dump());
  edited["keyEpoch"] = 7.5;
  out.Add("fractional-epoch", edited.dump());
  // Starts again from the valid profile, so the fractional epoch does not get the input refused
  // before its version matters.
  edited = profile;
  edited["resourceVersion"] = "1.0\xff";
  // By default dump throws on a string that is not UTF-8. The ignore handler drops the bad byte
  // instead, so the text written here holds "1.0".
  out.Add("non-utf8-version", edited.dump(-1, ' ', false, json::error_handler_t::ignore));
  // The bytes sit in an ordinary literal between two raw ones, because a raw literal would keep
  // \xff as four characters.
  out.Add("non-utf8-raw", R"({"formatVersion":1,"mode":2,"keyEpoch":7,"resourceVersion":"1.)"
                          "\xff\xc0"
                          R"(","masterKeyBase64":")" +
                              key + R"(","catalogFileName":"c"})");
  out.Add("deep", std::string(65, '[') + std::string(65, ']'));
  std::string many = "{";
  // Each pair ends in a comma, so the closing "mode" member is needed to keep the text valid JSON.
  for (int i = 0; i < 200; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  out.Add("many-keys", many + "\"mode\":2}");
}

}  // namespace

CORVANE_FUZZ_TARGET(runtime_profile, Seeds) {
  try {
    // Takes the input's bytes as they are, so a byte order mark or bad UTF-8 reaches the parser.
    auto profile = ResourceSecurityRuntimeProfile::Parse(data);
    ResourceSecurityRuntimeProfile::Validate(&profile);
    FUZZ_CHECK(ResourceSecurityRuntimeProfile::ReadMasterKey(&profile).size() == 32);
    FUZZ_CHECK(profile.mode == ResourceSecurityRuntimeProfile::RequiredMode);
    // Zero and negative epochs must have been refused before this point; the valid seed passes
    // with 7.
    FUZZ_CHECK(profile.keyEpoch > 0);
  } catch (const host::InvalidDataException&) {
  } catch (const host::ArgumentException&) {
  }
}
