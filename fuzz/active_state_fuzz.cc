// "active.json" of the catalog cache, read from its real file: a file that is no sound record is
// deleted and gives Invalidated; a record that is read back passes validation and survives the
// cache's own writer unchanged. The reader never raises and never answers Miss for a file there.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "security/resource_security_catalog_cache.h"

namespace {

using corvane::security::ResourceSecurityActiveCatalogState;
using Cache = corvane::security::ResourceSecurityCatalogCache;
using nlohmann::ordered_json;

// One private data folder for the process, removed at exit.
class DataFolder {
 public:
  // mkdtemp overwrites the six X characters of the pattern in place, so the template has to be a
  // writable string, and path_ takes it only after the call has succeeded.
  DataFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-fuzz-active-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~DataFolder() {
    // The error_code overload reports a failed removal instead of throwing; an exception that left
    // the destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Statics are destroyed in reverse order of construction, so the cache goes before the folder it
// was given is deleted. One cache and one folder serve the seeds and every run.
const Cache& TheCache() {
  static const DataFolder folder;
  static const Cache cache(folder.path());
  return cache;
}

// An ofstream does not create missing directories, so they come first. Truncation keeps the tail
// of a longer earlier input out of a shorter one.
void WriteFile(const std::filesystem::path& path, corvane::fuzz::Input data) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) std::abort();
}

ResourceSecurityActiveCatalogState Valid() {
  return {Cache::ActiveStateFormatVersion,
          "android",
          "1.2.3",
          "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF",
          7,
          2};
}

// What the cache's writer puts in the file.
std::string Written(const ResourceSecurityActiveCatalogState& state) {
  const Cache& cache = TheCache();
  cache.WriteActiveState(state);
  std::ifstream in(cache.GetActiveStateFilePath(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Seeds(corvane::fuzz::Seeds& out) {
  const std::string valid = Written(Valid());
  out.Add("valid", valid);
  auto state = Valid();
  state.platform = "ios";
  state.resourceVersion = "2026.12.26-hotfix_1";
  state.mode = 0;
  state.keyEpoch = 2147483647;
  out.Add("other", Written(state));
  out.Add("bom", "\xef\xbb\xbf" + valid);
  ordered_json edited = ordered_json::parse(valid);
  // One past the largest signed 32-bit value, 2147483647, which the "other" seed uses. Written as
  // a double, it is still a whole number, unlike the 7.5 below.
  edited["keyEpoch"] = 2147483648.0;
  out.Add("epoch-out-of-range", edited.dump());
  edited["keyEpoch"] = 7.5;
  out.Add("fractional-epoch", edited.dump());
  // Parsed afresh so that the epoch of 7.5 is not carried over and the platform is the only field
  // that differs from the valid record.
  edited = ordered_json::parse(valid);
  edited["platform"] = "../outside";
  out.Add("escaping-platform", edited.dump());
  edited["platform"] = nullptr;
  out.Add("null-platform", edited.dump());
  // Spliced together by hand because dump() throws on strings that are not valid UTF-8.
  out.Add("non-utf8-version", R"({"formatVersion":1,"platform":"android","resourceVersion":"1.)"
                              "\xff\xc0"
                              R"(","catalogSha256":")" +
                                  Valid().catalogSha256 + R"(","keyEpoch":7,"mode":2})");
  out.Add("list", "[" + valid + "]");
  out.Add("deep", std::string(70, '[') + std::string(70, ']'));
  out.Add("empty", "");
}

}  // namespace

CORVANE_FUZZ_TARGET(active_state, Seeds) {
  const Cache& cache = TheCache();
  const auto path = cache.GetActiveStateFilePath();
  // Replaces whatever the previous run left: no file after a refusal, or the rewritten record
  // after a hit.
  WriteFile(path, data);
  std::optional<ResourceSecurityActiveCatalogState> state;
  const auto status = cache.ReadActiveState(state);
  FUZZ_CHECK(status != Cache::ReadStatus::Miss);
  if (status == Cache::ReadStatus::Invalidated) {
    // A refusal must leave neither a state nor a file behind.
    FUZZ_CHECK(!state && !std::filesystem::exists(path));
    return;
  }
  FUZZ_CHECK(state.has_value());
  Cache::ValidateActiveState(&*state);
  cache.WriteActiveState(*state);
  std::optional<ResourceSecurityActiveCatalogState> again;
  // The left side of && runs first, so again is already filled when it is compared with state.
  FUZZ_CHECK(cache.ReadActiveState(again) == Cache::ReadStatus::Hit && again == state);
}
