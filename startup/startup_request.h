// The request that the startup shell hands to its startup hooks. A plain value.
#pragma once

#include <cstdint>

namespace corvane::startup {

enum class StartupStage : std::int32_t {
  ColdStart = 0,
};

class StartupRequest {
 public:
  explicit constexpr StartupRequest(StartupStage stage) noexcept : stage_(stage) {}

  static constexpr StartupRequest CreateColdStart() noexcept {
    return StartupRequest(StartupStage::ColdStart);
  }

  constexpr StartupStage Stage() const noexcept { return stage_; }

  constexpr bool operator==(const StartupRequest&) const noexcept = default;

 private:
  StartupStage stage_;
};

}  // namespace corvane::startup
