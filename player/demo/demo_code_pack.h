// What the demo's code pack and the writer of the packaged content agree on: the names in its
// code image and the metadata tokens of its on-load initializers. The tokens count the image's
// methods in registration order; the initializers' type has no constructor, so they are the
// image's first two methods.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::player::demo {

inline constexpr std::string_view kAssemblyName = "Corvane.HotUpdate.Smoke";
inline constexpr std::string_view kEntryTypeName =
    "GameBusiness.HotUpdate.Smoke.HotUpdateSmokeEntry";
inline constexpr std::string_view kInitializersTypeName =
    "GameBusiness.HotUpdate.Smoke.SmokeInitializers";
inline constexpr std::string_view kRegisterServicesMethod = "RegisterServices";
inline constexpr std::int32_t kRegisterServicesToken = 0x06000001;
inline constexpr std::string_view kWarmUpMethod = "WarmUp";
inline constexpr std::int32_t kWarmUpToken = 0x06000002;

}  // namespace corvane::player::demo
