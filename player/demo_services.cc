/*
 * Sets up what a demo run talks to: a server that answers the remote configuration, the key
 * request and the delivered files, and a packaged folder staged on disk. The constructor does all
 * of it in a fixed order, because the replies are built once and contain the target version,
 * catalog hash and key read before them. The security mode decides how the key reaches the client:
 * inside the configuration reply, from a separate key address, or in the packaged profile. The
 * plain or encrypted road decides which packaged files are copied.
 */
#include "player/demo_services.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/text.h"
#include "security/resource_security_crypto.h"
#include "security/resource_security_runtime_profile.h"
#include "startup/startup_shell_config_runtime.h"
#include "tools/content_writer.h"

namespace corvane::player {

namespace {

namespace fs = std::filesystem;
using Profile = security::ResourceSecurityRuntimeProfile;

constexpr int kDemoGameId = 1;
constexpr std::string_view kDemoChannel = "demo";
// These two mark the files of the plain road; the encrypted road's names come from Profile and
// tools.
constexpr std::string_view kPlainCatalogFile = "catalog.json";
constexpr std::string_view kPlainBundleExtension = ".bundle";

// Whether the run's catalog road reads the packaged file: the plain road its catalog and
// bundles, the encrypted road its own, and the profile only in mode 2, where it is the key.
bool IsStaged(const fs::path& file, const DemoSettings& settings) {
  const std::string name = file.filename().string();
  const std::string extension = file.extension().string();
  // Tested by name first, so the profile never falls through to the last line, which would stage
  // it on both roads.
  if (name == Profile::ProfileFileName) return !settings.plain_catalog && settings.mode == 2;
  if (name == Profile::CatalogFileName || extension == tools::kBundleExtension)
    return !settings.plain_catalog;
  if (name == kPlainCatalogFile || extension == kPlainBundleExtension)
    return settings.plain_catalog;
  // Files that belong to neither road are needed by both.
  return true;
}

}  // namespace

DemoServices::DemoServices(const DemoSettings& settings)
    : settings_(settings), packaged_dir_(settings.data_dir / "packaged") {
  description_ = tools::ParseContentDescription(
      host::fs::ReadAllText(settings.demo_dir / std::string(kDescriptionFile)));
  {
    std::vector<std::uint8_t> file =
        host::fs::ReadAllBytes(settings.demo_dir / std::string(kKeyFile));
    // Drops white space around the key, such as a final newline. The view points into `file`, so
    // the bytes may be wiped only after key_text_ has its copy.
    const std::string_view text =
        host::text::Trim({reinterpret_cast<const char*>(file.data()), file.size()});
    try {
      tools::ReadMasterKey(text);  // only to refuse a key the content could not have used
      key_text_.assign(text.begin(), text.end());
    } catch (...) {
      // The raw bytes are wiped on this path too, before the refusal goes on to the caller.
      host::crypto::SecureWipe(file);
      throw;
    }
    host::crypto::SecureWipe(file);
  }

  const tools::ContentSet* newest = nullptr;
  for (const tools::ContentSet& target : description_.targets) {
    int comparison = 0;
    // The first set is taken without a comparison. Later ones replace it only if strictly newer,
    // so a tie or a version that can't be compared keeps the earlier choice.
    if (!newest || (startup::StartupShellConfigRuntime::TryCompareResourceVersions(
                        target.resourceVersion, newest->resourceVersion, comparison) &&
                    comparison > 0))
      newest = &target;
  }
  const fs::path delivery = settings.demo_dir / std::string(kDeliveryFolder);
  if (newest) {
    target_version_ = newest->resourceVersion;
    // Hashes the catalog file as delivered, so the configuration reply can name the digest of the
    // very bytes the server hands out.
    target_catalog_sha256_ =
        security::ResourceSecurityCrypto::ComputeSha256Hex(host::fs::ReadAllBytes(
            delivery / description_.platform / target_version_ /
            std::string(tools::kDeliveryFolderName) / std::string(Profile::CatalogFileName)));
  } else if (description_.packaged) {
    // Without a target the packaged version is announced and the hash stays empty, which leaves it
    // out of the reply.
    target_version_ = description_.packaged->resourceVersion;
  }

  // The reply text is fixed at this call, so the target version and hash have to be settled before
  // it.
  server_.Serve(std::string(kRemoteConfigPath), RemoteConfigReply(), "application/json");
  // The key has an address of its own only in this mode, the same one in which RemoteConfigReply
  // sends keyUrl.
  if (settings.mode == Profile::RemoteServiceMode) {
    const nlohmann::ordered_json reply = {
        {"code", "200"},
        {"data",
         {{"keyEpoch", description_.keyEpoch},
          {"masterKey", std::string(key_text_.begin(), key_text_.end())}}}};
    server_.Serve(std::string(kKeyPath), reply.dump(), "application/json");
  }
  ServeDeliveryFolder(delivery);
  StagePackaged(settings.packaged_source);
}

void DemoServices::ServeDeliveryFolder(const fs::path& folder) {
  // A missing delivery folder is accepted and simply serves nothing, while missing packaged
  // content is an error.
  if (!host::fs::DirectoryExists(folder)) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // The path below the folder becomes the path below kCdnPath: "a/b.bundle" is served as
    // kCdnPath + "/a/b.bundle". generic_string keeps forward slashes on Windows too.
    server_.ServeFile(
        std::string(kCdnPath) + "/" + entry.path().lexically_relative(folder).generic_string(),
        entry.path());
  }
}

void DemoServices::StagePackaged(const fs::path& source) const {
  if (!host::fs::DirectoryExists(source))
    throw host::IOException("The packaged content is missing: " + source.string());
  // Afresh, so nothing of a run on the other road stays behind.
  host::fs::DeleteDirectory(packaged_dir_);
  std::error_code error;
  for (fs::recursive_directory_iterator it(source, error), end; !error && it != end;
       it.increment(error)) {
    // Directories are skipped here and made from the parent paths of staged files, so one without
    // such files does not appear in the copy.
    if (!it->is_regular_file() || !IsStaged(it->path(), settings_)) continue;
    // Keeps each file's place relative to the source folder.
    const fs::path target = packaged_dir_ / it->path().lexically_relative(source);
    fs::create_directories(target.parent_path(), error);
    if (!error) fs::copy_file(it->path(), target, error);
  }
  if (error)
    throw host::IOException("Cannot stage the packaged content in " + packaged_dir_.string() +
                            ": " + error.message());
  const nlohmann::ordered_json data = {{"gameId", kDemoGameId},
                                       {"clientChannel", kDemoChannel},
                                       {"remoteConfigUrl", RemoteConfigUrl()}};
  // Written after the copy so that this run's values come after any data.json the source brought
  // along.
  host::fs::WriteAtomic(packaged_dir_ / "Resources" / "data.json", data.dump());
}

std::string DemoServices::RemoteConfigUrl() const { return server_.Url(kRemoteConfigPath); }

std::string DemoServices::RemoteConfigReply() const {
  // A list holding one name and value pair becomes an object, such as {"mode":2}, to which the
  // cases below add their fields.
  nlohmann::ordered_json security = {{"mode", settings_.mode}};
  switch (settings_.mode) {
    case Profile::GmDirectMode:
      security["keyEpoch"] = description_.keyEpoch;
      security["masterKey"] = std::string(key_text_.begin(), key_text_.end());
      break;
    case Profile::RemoteServiceMode:
      security["keyEpoch"] = description_.keyEpoch;
      // The reply carries only the address; the client has to fetch the key from there.
      security["keyUrl"] = server_.Url(kKeyPath);
      break;
    default:  // the packaged profile holds the epoch and the key
      security["keyEpoch"] = 0;
      break;
  }
  // Left out entirely when there is no target, instead of being sent as an empty text.
  if (!target_catalog_sha256_.empty()) security["catalogSha256"] = target_catalog_sha256_;
  // Goes into the reply as dumped text, so channelFeature is a JSON string that the client has to
  // parse a second time.
  const nlohmann::ordered_json feature = {{"resourceSecurity", security}};
  const nlohmann::ordered_json reply = {{"code", "200"},
                                        {"data",
                                         {{"resVersion", target_version_},
                                          {"cdnRoot", server_.Url(kCdnPath)},
                                          {"channelFeature", feature.dump()}}}};
  return reply.dump();
}

// Follows the order of the server's request list and keeps repeats, so a path requested twice
// appears twice.
std::vector<std::string> DemoServices::RequestedPaths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_.Requests()) paths.push_back(request.path);
  return paths;
}

}  // namespace corvane::player
