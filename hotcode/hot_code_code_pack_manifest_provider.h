// Reads the code-pack manifest: waits for the target catalog decision, then loads the manifest's
// text asset by its fixed address through the asset catalog system and parses it. Every outcome
// is a report line; only a parsed manifest keeps its asset loaded, held by a lease until the
// load ends.
// Threading: main thread; the awaitable steps resume in the per-frame update.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/assets/async_operation_handle.h"
#include "host/tasks/task.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_load_report.h"

namespace corvane::hotcode {

// Holds the manifest's asset handle once the provider has handed it over; nothing else releases
// it. Dispose (or destruction) releases it once.
class HotCodeCodePackBundleLease {
 public:
  explicit HotCodeCodePackBundleLease(host::assets::AsyncOperationHandle<> manifest_handle)
      : manifest_handle_(std::move(manifest_handle)) {}
  HotCodeCodePackBundleLease(const HotCodeCodePackBundleLease&) = delete;
  HotCodeCodePackBundleLease& operator=(const HotCodeCodePackBundleLease&) = delete;
  ~HotCodeCodePackBundleLease() { Dispose(); }

  // Releases the handle when it is still valid; later calls do nothing.
  void Dispose() noexcept;

 private:
  host::assets::AsyncOperationHandle<> manifest_handle_;
  bool released_ = false;
};

// What the provider completes with.
class HotCodeManifestLoadResult {
 public:
  HotCodeManifestLoadResult(std::optional<HotCodeCodePackManifest> manifest, std::string address,
                            bool used_local_baseline,
                            std::shared_ptr<HotCodeCodePackBundleLease> bundle_lease = nullptr)
      : used_local_baseline_(used_local_baseline),
        bundle_lease_(std::move(bundle_lease)),
        manifest_(std::move(manifest)),
        address_(std::move(address)) {}

  // The parsed manifest; empty when none was read.
  const std::optional<HotCodeCodePackManifest>& Manifest() const noexcept { return manifest_; }
  // The address read; empty when none was requested.
  const std::string& Address() const noexcept { return address_; }
  // True when the decision used the packaged catalog or the shell runs on the packaged baseline
  // now.
  bool UsedLocalBaseline() const;
  // Disposes the lease when there is one. Copies of a result share the lease.
  void ReleaseBundleLease() const;

 private:
  bool used_local_baseline_;
  std::shared_ptr<HotCodeCodePackBundleLease> bundle_lease_;
  std::optional<HotCodeCodePackManifest> manifest_;
  std::string address_;
};

class HotCodeCodePackManifestProvider {
 public:
  static constexpr std::string_view ManifestAddress =
      "CodePack/Interpreter/Manifest/InterpreterCodePackManifest";

  // Awaits the target catalog decision (a decision already made is replayed), records the
  // CodePackManifestRequested checkpoint and reads the manifest. Errors of the decision or of the
  // checkpoint propagate; everything else is a report line.
  host::tasks::Task<HotCodeManifestLoadResult> LoadAsync(
      std::shared_ptr<HotCodeLoadReport> report) const;

  // Loads and parses the manifest at `address`; never fails with an error.
  static host::tasks::Task<HotCodeManifestLoadResult> TryLoadManifestFromAddressAsync(
      std::string address, bool used_local_baseline, std::shared_ptr<HotCodeLoadReport> report);
};

}  // namespace corvane::hotcode
