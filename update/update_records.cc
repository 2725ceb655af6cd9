/*
 * Turns the update enumerations into text for log lines by looking up each value in a table of
 * names, and falls back to the decimal number for values outside the table.
 */
#include "update/update_records.h"

#include <array>
#include <string_view>

namespace corvane::update {
namespace {

// `names[i]` is the member of value `first + i`.
template <class E, std::size_t N>
std::string NameOf(E value, std::int32_t first, const std::array<std::string_view, N>& names) {
  const auto raw = static_cast<std::int32_t>(value);
  // Widened to 64 bits first, as subtracting 1 from the smallest 32-bit value would overflow. Task
  // type 3 gives index 2, "ResourceModule"; 0 gives -1 and prints "0".
  const std::int64_t index = static_cast<std::int64_t>(raw) - first;
  if (index >= 0 && index < static_cast<std::int64_t>(N))
    return std::string(names[static_cast<std::size_t>(index)]);
  return std::to_string(raw);
}

// Entries must follow the enumerators' values without gaps; the compiler does not check the tables
// against the enumerations.
constexpr std::array<std::string_view, 3> kTaskTypes{"AppPackage", "NativeLibrary",
                                                     "ResourceModule"};
constexpr std::array<std::string_view, 5> kOperations{"NotifyOnly", "OpenUrl", "PlatformExternal",
                                                      "PackageSoLib", "ExistingResourcePipeline"};
constexpr std::array<std::string_view, 4> kResultCodes{"Success", "Failed", "Skipped",
                                                       "MissingExecutor"};
constexpr std::array<std::string_view, 2> kPlanScopes{"AppAndNativeOnly", "IncludeResourceCatalog"};

}  // namespace

std::string MemberName(UpdateTaskType value) { return NameOf(value, 1, kTaskTypes); }
// Operations count from 0, the other three enumerations from 1; a wrong start would shift every
// name.
std::string MemberName(UpdateOperation value) { return NameOf(value, 0, kOperations); }
std::string MemberName(UpdateResultCode value) { return NameOf(value, 1, kResultCodes); }
std::string MemberName(UpdatePlanScope value) { return NameOf(value, 1, kPlanScopes); }

}  // namespace corvane::update
