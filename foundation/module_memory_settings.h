// Memory settings per platform, as a data asset holds them (JSON fields by name), and the
// memory query of the iOS SDK.
// Threading: plain data; IOSSDK any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane::foundation {

struct PlatformMemory {
  std::string PlatformName;
  std::int32_t MemoryPeek = 0;
  std::int32_t MemoryEnough = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PlatformMemory, PlatformName, MemoryPeek,
                                                MemoryEnough)

struct ModuleMemorySettings {
  PlatformMemory DefaultSettings;
  std::vector<PlatformMemory> PlatformMemories;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ModuleMemorySettings, DefaultSettings,
                                                PlatformMemories)

class IOSSDK {
 public:
  IOSSDK() = delete;
  // Memory used by the app's task in bytes; this build does not measure it: 0.
  static std::int64_t GetTaskUsedMemeory() noexcept { return 0; }
};

}  // namespace corvane::foundation
