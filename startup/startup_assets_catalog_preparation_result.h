// The result that every catalog operation of the startup shell and every catalog provider
// returns instead of raising. A plain value; the default value is the cleared state.
#pragma once

#include <string>

namespace corvane::startup {

class StartupAssetsCatalogPreparationResult {
 public:
  StartupAssetsCatalogPreparationResult() = default;
  StartupAssetsCatalogPreparationResult(bool success, bool used_packaged_catalog,
                                        std::string resource_version, bool target_activated,
                                        std::string message)
      : success_(success),
        used_packaged_catalog_(used_packaged_catalog),
        resource_version_(std::move(resource_version)),
        target_activated_(target_activated),
        message_(std::move(message)) {}

  static StartupAssetsCatalogPreparationResult Succeeded(bool used_packaged_catalog,
                                                         std::string resource_version,
                                                         bool target_activated,
                                                         std::string message) {
    return {true, used_packaged_catalog, std::move(resource_version), target_activated,
            std::move(message)};
  }
  // Empty version, not activated.
  static StartupAssetsCatalogPreparationResult Succeeded(bool used_packaged_catalog,
                                                         std::string message) {
    return {true, used_packaged_catalog, {}, false, std::move(message)};
  }
  static StartupAssetsCatalogPreparationResult Failed(std::string message,
                                                      bool used_packaged_catalog,
                                                      std::string resource_version) {
    return {false, used_packaged_catalog, std::move(resource_version), false, std::move(message)};
  }
  // Empty version, not activated.
  static StartupAssetsCatalogPreparationResult Failed(std::string message,
                                                      bool used_packaged_catalog) {
    return {false, used_packaged_catalog, {}, false, std::move(message)};
  }

  bool Success() const noexcept { return success_; }
  // The catalog in use is the packaged one.
  bool UsedPackagedCatalog() const noexcept { return used_packaged_catalog_; }
  // Not trimmed.
  const std::string& ResourceVersion() const noexcept { return resource_version_; }
  // A target catalog other than the packaged one was activated in this decision.
  bool TargetActivated() const noexcept { return target_activated_; }
  const std::string& Message() const noexcept { return message_; }

  bool operator==(const StartupAssetsCatalogPreparationResult&) const = default;

 private:
  bool success_ = false;
  bool used_packaged_catalog_ = false;
  std::string resource_version_;
  bool target_activated_ = false;
  std::string message_;
};

}  // namespace corvane::startup
