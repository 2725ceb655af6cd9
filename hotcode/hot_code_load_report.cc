/*
 * Builds the report text one line at a time. The setters store their values or raise a counter
 * first and then format the line from the stored state, and each passes it to Append, the one
 * place that writes to the buffer.
 */
#include "hotcode/hot_code_load_report.h"

#include <fmt/format.h>

#include "host/text.h"

namespace corvane::hotcode {

HotCodeLoadReport::HotCodeLoadReport() { builder_.reserve(512); }

void HotCodeLoadReport::Append(std::string_view message) {
  if (message.empty()) return;
  builder_.append(message);
  builder_.push_back('\n');
}

void HotCodeLoadReport::SetManifest(std::string_view address, std::string_view version,
                                    bool used_local_baseline) {
  manifest_address_ = address;
  code_pack_version_ = version;
  used_local_baseline_ = used_local_baseline;
  Append(fmt::format("manifest={}, version={}, baseline={}", manifest_address_, code_pack_version_,
                     host::text::BoolText(used_local_baseline_)));
}

void HotCodeLoadReport::SetReleaseVersion(std::string_view version) {
  release_version_ = version;
  Append("release version=" + release_version_);
}

void HotCodeLoadReport::AddAotMetadata(std::string_view assembly_name, std::string_view result) {
  // Raised before the line is formatted, so the first image is written as aot[1] and the number in
  // the latest such line equals the count.
  ++loaded_aot_metadata_count_;
  Append(fmt::format("aot[{}] {}: {}", loaded_aot_metadata_count_, assembly_name, result));
}

void HotCodeLoadReport::AddAssembly(std::string_view assembly_name, std::string_view result) {
  ++loaded_assembly_count_;
  Append(fmt::format("assembly[{}] {}: {}", loaded_assembly_count_, assembly_name, result));
}

}  // namespace corvane::hotcode
