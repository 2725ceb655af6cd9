// EnvironmentalConfig: the process-wide network environment that NetFactory::Start sets. It only
// has to exist: none of its settings changes any behaviour.
// Threading: GlobalEnvironmentalConfig may be read and set from any thread.
#pragma once

#include <memory>

namespace corvane::network {

class EnvironmentalConfig {
 public:
  // Nothing in the library reads it.
  bool SupportThread = false;

  // Null until NetFactory::Start sets it.
  static std::shared_ptr<EnvironmentalConfig> GlobalEnvironmentalConfig();
  static void SetGlobalEnvironmentalConfig(std::shared_ptr<EnvironmentalConfig> config);
};

}  // namespace corvane::network
