// The account of one code-pack load: one event a line, the manifest's key values and the counts
// of committed metadata images and loaded assemblies. Every load step appends to it; the loader
// attaches the text to its error lines and hands it to the game.
// Threading: main thread (one load's steps run there one after another).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::hotcode {

class HotCodeLoadReport {
 public:
  HotCodeLoadReport();

  // Appends the message and a line break; an empty message adds nothing (white space is a
  // message).
  void Append(std::string_view message);
  // Stores the three values and appends "manifest={0}, version={1}, baseline={2}".
  void SetManifest(std::string_view address, std::string_view version, bool used_local_baseline);
  // Stores the version and appends "release version=" and it.
  void SetReleaseVersion(std::string_view version);
  // Counts one committed metadata image and appends "aot[n] name: result" with the new count.
  void AddAotMetadata(std::string_view assembly_name, std::string_view result);
  // Counts one assembly and appends "assembly[n] name: result" with the new count.
  void AddAssembly(std::string_view assembly_name, std::string_view result);

  // The whole text so far; every line ends with a line break.
  const std::string& ToString() const noexcept { return builder_; }

  const std::string& ManifestAddress() const noexcept { return manifest_address_; }
  const std::string& CodePackVersion() const noexcept { return code_pack_version_; }
  const std::string& ReleaseVersion() const noexcept { return release_version_; }
  bool UsedLocalBaseline() const noexcept { return used_local_baseline_; }
  std::int32_t LoadedAotMetadataCount() const noexcept { return loaded_aot_metadata_count_; }
  std::int32_t LoadedAssemblyCount() const noexcept { return loaded_assembly_count_; }

 private:
  std::string builder_;
  std::string manifest_address_;
  std::string code_pack_version_;
  std::string release_version_;
  bool used_local_baseline_ = false;
  std::int32_t loaded_aot_metadata_count_ = 0;
  std::int32_t loaded_assembly_count_ = 0;
};

}  // namespace corvane::hotcode
