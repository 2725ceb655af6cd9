// The three key sources: the master key comes from the remote configuration itself (mode 0),
// from the key service the configuration names (mode 1, over HTTPS) or from the packaged runtime
// profile (mode 2). No state but the request's time-out. Every key returned is a fresh copy that
// wipes itself; every other copy of key text that passes through here is wiped before the operation
// ends. Threading: main thread; the key service's reply is awaited in the per-frame update.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "host/crypto/crypto.h"
#include "host/tasks/task.h"
#include "security/resource_security_runtime_profile.h"
#include "startup/resource_security_runtime_config.h"

namespace corvane::security {

class ResourceSecurityKeyProvider {
 public:
  static constexpr int DynamicKeyRequestTimeoutSeconds = 10;
  // Seconds the key request may take: DynamicKeyRequestTimeoutSeconds unless a test lowers it.
  static double DynamicKeyRequestTimeout();
  static void SetDynamicKeyRequestTimeout(double seconds);

  // The 32-byte master key for the validated section, or the error of the first failed step
  // (always through the task). A null profile stands for an absent one.
  static host::tasks::Task<host::crypto::SecureBytes> ResolveAsync(
      std::shared_ptr<startup::ResourceSecurityRuntimeConfig> remote_config,
      std::shared_ptr<const ResourceSecurityRuntimeProfileData> packaged_profile);
  // The key from the key service at the section's `keyUrl`.
  static host::tasks::Task<host::crypto::SecureBytes> RequestDynamicKeyAsync(
      std::shared_ptr<startup::ResourceSecurityRuntimeConfig> remote_config);
  // The key in the service's reply: {"code": "200", "data": {"keyEpoch": n, "masterKey": "..."}}
  // with the expected epoch. InvalidDataException for any other reply; the JSON reader's
  // ArgumentException for text that is no JSON. Every string of the parsed reply is wiped.
  static host::crypto::SecureBytes ReadDynamicKeyReply(std::span<const std::uint8_t> body,
                                                       std::int32_t expected_key_epoch);
  // The key from the Base64 text of the service's reply (trimmed first).
  static host::crypto::SecureBytes DecodeDynamicMasterKey(std::string_view master_key);
};

}  // namespace corvane::security
