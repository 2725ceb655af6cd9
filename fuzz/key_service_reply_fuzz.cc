// The key service's reply: a refusal is InvalidDataException, or the JSON reader's
// ArgumentException for text that is no JSON; an accepted reply gives a 32-byte key, and only
// with the expected epoch (the first input byte, as a small number).
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "host/json/json.h"
#include "security/resource_security_key_provider.h"

namespace {

using corvane::fuzz::Bytes;
using corvane::security::ResourceSecurityKeyProvider;
using nlohmann::json;
namespace host = corvane::host;

Bytes Seed(std::uint8_t epoch, const std::string& reply) {
  Bytes bytes{epoch};
  bytes.insert(bytes.end(), reply.begin(), reply.end());
  return bytes;
}

void Seeds(corvane::fuzz::Seeds& out) {
  const std::string key = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
  out.Add("ok",
          Seed(3, json{{"code", "200"}, {"data", {{"keyEpoch", 3}, {"masterKey", key}}}}.dump()));
  out.Add("numeric-code",
          Seed(3, json{{"code", 200}, {"data", {{"keyEpoch", 3.0}, {"masterKey", " " + key + " "}}}}
                      .dump()));
  out.Add("wrong-epoch", Seed(4, json{{"data", {{"keyEpoch", 3}, {"masterKey", key}}}}.dump()));
  out.Add("huge-epoch", Seed(0, json{{"data", {{"keyEpoch", 1e300}, {"masterKey", key}}}}.dump()));
  out.Add("fractional-epoch",
          Seed(0, json{{"data", {{"keyEpoch", 0.5}, {"masterKey", key}}}}.dump()));
  out.Add("short-key", Seed(1, json{{"data", {{"keyEpoch", 1}, {"masterKey", "AQID"}}}}.dump()));
  out.Add("failure", Seed(1, json{{"code", "401"}, {"data", json::object()}}.dump()));
  out.Add("deep", Seed(1, std::string(70, '{') + std::string(70, '}')));
  out.Add("non-utf8", Seed(1, "{\"data\":{\"keyEpoch\":1,\"masterKey\":\"\xff\xfe\"}}"));
}

}  // namespace

CORVANE_FUZZ_TARGET(key_service_reply, Seeds) {
  if (data.empty()) return;
  const std::int32_t expected_epoch = data[0] % 8;
  try {
    const auto key =
        ResourceSecurityKeyProvider::ReadDynamicKeyReply(data.subspan(1), expected_epoch);
    FUZZ_CHECK(key.size() == 32);
    // The epoch read is the one expected: a number in the reply, or 0 without one.
    const json reply = host::json::Parse(corvane::fuzz::AsText(data.subspan(1)));
    const json* epoch = host::json::Find(*host::json::FindObject(reply, "data"), "keyEpoch");
    FUZZ_CHECK(epoch && epoch->is_number() ? *epoch == expected_epoch : expected_epoch == 0);
  } catch (const host::InvalidDataException&) {
  } catch (const host::ArgumentException&) {
  }
}
