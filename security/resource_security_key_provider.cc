/*
 * Obtains the 32-byte master key from one of three sources, chosen by the mode of the remote
 * configuration. ResolveAsync validates the configuration, then reads the key in place or waits
 * for RequestDynamicKeyAsync, which passes the body to ReadDynamicKeyReply; that checks shape,
 * code and epoch before DecodeDynamicMasterKey decodes the text. A failed step throws, and inside
 * the two coroutines the exception is stored in the task. The request time-out is the one piece of
 * state that lasts between calls.
 */
#include "security/resource_security_key_provider.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/errors.h"
#include "host/http/url.h"
#include "host/http/web_request.h"
#include "host/json/json.h"
#include "host/text.h"

namespace corvane::security {
namespace {

using host::InvalidDataException;
using host::crypto::SecureBytes;

// Overwrites every string of a parsed reply when it goes away: they may hold key text. Walked
// with a list, not by recursion.
struct WipeStrings {
  nlohmann::json& root;
  ~WipeStrings() {
    std::vector<nlohmann::json*> pending{&root};
    while (!pending.empty()) {
      nlohmann::json& j = *pending.back();
      pending.pop_back();
      if (j.is_string()) {
        // A reference to the string inside the tree: wiping a copy would leave the reply's own
        // text in memory.
        auto& s = j.get_ref<std::string&>();
        host::crypto::SecureWipe(s.data(), s.size());
      } else if (j.is_structured()) {
        for (auto& child : j) pending.push_back(&child);
      }
    }
  }
};

// The reply carries one key and its epoch; anything longer is refused before it is parsed.
constexpr std::uint64_t kMaxReplyBytes = 64 << 10;

// The static is initialised on first use; returning a reference lets the getter, the setter and
// the request share one value.
double& RequestTimeout() {
  static double seconds = ResourceSecurityKeyProvider::DynamicKeyRequestTimeoutSeconds;
  return seconds;
}

struct WipeText {
  std::string& text;
  ~WipeText() { host::crypto::SecureWipe(text.data(), text.size()); }
};

}  // namespace

double ResourceSecurityKeyProvider::DynamicKeyRequestTimeout() { return RequestTimeout(); }

void ResourceSecurityKeyProvider::SetDynamicKeyRequestTimeout(double seconds) {
  // The negated comparison also catches NaN, for which >= is false; isfinite then refuses
  // infinity. Zero is accepted.
  if (!(seconds >= 0) || !std::isfinite(seconds))
    throw host::ArgumentOutOfRangeException("seconds");
  RequestTimeout() = seconds;
}

SecureBytes ResourceSecurityKeyProvider::DecodeDynamicMasterKey(std::string_view master_key) {
  if (host::text::IsBlank(master_key))
    throw InvalidDataException("Resource security dynamic key response has no masterKey.");
  // The decoder does not trim, so white space is taken off here: a key followed by a line break
  // still decodes.
  return startup::DecodeBase64Key(
      host::text::Trim(master_key),
      "Resource security dynamic key response masterKey is not Base64.",
      "Resource security dynamic key response masterKey must decode to 32 bytes.");
}

host::tasks::Task<SecureBytes> ResourceSecurityKeyProvider::RequestDynamicKeyAsync(
    std::shared_ptr<startup::ResourceSecurityRuntimeConfig> remote_config) {
  const std::string url = remote_config->keyUrl;
  std::unique_ptr<host::http::WebRequest> request = host::http::WebRequest::Get(url);
  request->SetTimeout(RequestTimeout());
  request->SetMaxBodyBytes(kMaxReplyBytes);
  co_await *request->SendWebRequest();

  // The query of a key URL may carry a credential: messages name the URL without it.
  if (request->Result() != host::http::WebRequestResult::Success) {
    // Copied before Dispose, because the message is built after the request has been released.
    std::string error = request->Error();
    request->Dispose();
    throw InvalidDataException(
        fmt::format("Resource security dynamic key request failed. url={}, error={}",
                    host::http::WithoutQuery(url), error));
  }
  const std::vector<std::uint8_t>* data = request->Data();
  if (!data || data->empty()) {
    request->Dispose();
    throw InvalidDataException("Resource security dynamic key response is empty.");
  }
  // Data points into the request, so the body is copied before Dispose; the copy wipes itself when
  // the coroutine ends.
  SecureBytes body(data->begin(), data->end());
  request->Dispose();
  co_return ReadDynamicKeyReply(body, remote_config->keyEpoch);
}

SecureBytes ResourceSecurityKeyProvider::ReadDynamicKeyReply(std::span<const std::uint8_t> body,
                                                             std::int32_t expected_key_epoch) {
  nlohmann::json reply =
      host::json::Parse({reinterpret_cast<const char*>(body.data()), body.size()});
  // Declared after the reply, so it is destroyed first and wipes the strings while the tree still
  // exists, on a throw as well as on return.
  WipeStrings wipe_reply{reply};
  const nlohmann::json* reply_data = host::json::FindObject(reply, "data");
  if (!reply.is_object() || !reply_data)
    throw InvalidDataException("Resource security dynamic key response is invalid.");

  std::string code;
  host::json::ReadLoose(reply, "code", code);
  // An absent or blank code counts as success; " 200 " passes after trimming, while "0" is
  // refused.
  if (!host::text::IsBlank(code) && host::text::Trim(code) != "200")
    throw InvalidDataException(
        "Resource security dynamic key service returned failure code. code=" + code);

  std::int32_t key_epoch = 0;
  host::json::ReadLoose(*reply_data, "keyEpoch", key_epoch);
  if (key_epoch != expected_key_epoch)
    throw InvalidDataException(
        fmt::format("Resource security dynamic key epoch mismatch. expected={}, actual={}",
                    expected_key_epoch, key_epoch));

  std::string master_key;
  // Declared before the read, so it wipes what master_key holds at the end of the scope, even if
  // decoding throws.
  WipeText wipe_key{master_key};
  host::json::ReadLoose(*reply_data, "masterKey", master_key);
  return DecodeDynamicMasterKey(master_key);
}

host::tasks::Task<SecureBytes> ResourceSecurityKeyProvider::ResolveAsync(
    std::shared_ptr<startup::ResourceSecurityRuntimeConfig> remote_config,
    std::shared_ptr<const ResourceSecurityRuntimeProfileData> packaged_profile) {
  if (!remote_config) throw InvalidDataException("Resource security GM configuration is missing.");
  // Runs before the mode is looked at, so a mode 1 URL that breaks the HTTPS rule is refused
  // before a request is created.
  remote_config->Validate();
  switch (remote_config->mode) {
    case ResourceSecurityRuntimeProfile::GmDirectMode:
      co_return remote_config->ReadGmMasterKey();
    case ResourceSecurityRuntimeProfile::RemoteServiceMode:
      co_return co_await RequestDynamicKeyAsync(remote_config);
    case ResourceSecurityRuntimeProfile::PackagedKeyMode:
      // Only this mode needs the profile; modes 0 and 1 accept a null one.
      if (!packaged_profile)
        throw InvalidDataException("Resource security mode=2 packaged Profile is missing.");
      co_return ResourceSecurityRuntimeProfile::ReadMasterKey(packaged_profile.get());
  }
  throw InvalidDataException(
      fmt::format("Resource security mode is unsupported. mode={}", remote_config->mode));
}

}  // namespace corvane::security
