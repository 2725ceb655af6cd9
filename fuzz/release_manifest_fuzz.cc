// The release manifest, read as its client reads it and turned into a snapshot: text that is no
// JSON is an ArgumentException, a label that is an object or a list an InvalidDataException;
// any object gives a manifest, and one naming a release version a snapshot of that version when
// it is path-safe. The snapshot's labels are trimmed and never blank.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "host/json/json.h"
#include "host/text.h"
#include "update/release/startup_release_config_adapter.h"
#include "update/release/startup_release_records.h"

namespace {

using nlohmann::json;
using namespace corvane::update::release;
namespace host = corvane::host;

json Sample() {
  return {{"releaseVersion", "1.4.0"},
          {"minimumAppVersion", "1.2.0"},
          {"app", {{"url", "https://cdn.example.test/app/1.4.0.apk"}, {"md5", "0123abcd"}}},
          {"native",
           {{"url", "https://cdn.example.test/native/1.4.0.zip"},
            {"md5", "89abcdef"},
            {"restartRequired", true}}},
          {"addressables",
           {{"remoteBaseUrl", "https://cdn.example.test/assets/"},
            {"startupLabels", {"startup", " ui ", ""}}}}};
}

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("sample", Sample().dump());
  out.Add("bom", "\xef\xbb\xbf" + Sample().dump(2));
  json edited = Sample();
  edited["releaseVersion"] = "  1.4.0-beta_2  ";
  edited["native"]["restartRequired"] = "yes";
  edited["app"] = {1, 2};
  out.Add("loose-kinds", edited.dump());
  edited = Sample();
  edited["releaseVersion"] = "../1.4";
  out.Add("unsafe-version", edited.dump());
  edited = Sample();
  edited["addressables"]["startupLabels"] = {"a", {{"x", 1}}};
  out.Add("object-label", edited.dump());
  edited = Sample();
  edited["addressables"]["startupLabels"] = {1, true, nullptr, 2.5};
  out.Add("scalar-labels", edited.dump());
  out.Add("no-version", R"({"app":{"url":"https://x.test/a.apk"}})");
  out.Add("non-utf8", "{\"releaseVersion\":\"1.\xff\",\"minimumAppVersion\":\"\\udc00\"}");
  out.Add("null", "null");
  out.Add("deep", std::string(70, '{') + std::string(70, '}'));
}

bool Trimmed(const std::string& text) { return host::text::TrimCopy(text) == text; }

}  // namespace

CORVANE_FUZZ_TARGET(release_manifest, Seeds) {
  StartupReleaseManifest manifest;
  try {
    const json j = host::json::Parse(corvane::fuzz::AsText(data));
    if (!j.is_object()) return;
    manifest = j.get<StartupReleaseManifest>();
  } catch (const host::InvalidDataException&) {
    return;
  } catch (const host::ArgumentException&) {
    return;
  }
  const SnapshotPtr snapshot = StartupReleaseConfigAdapter::CreateFromManifest(nullptr, &manifest);
  FUZZ_CHECK(snapshot != nullptr);
  const std::string& version = snapshot->ReleaseVersion().Raw();
  FUZZ_CHECK(StartupReleaseVersion::IsPathSafe(version) ||
             version == StartupReleaseVersion::EmptyFallback);
  for (const std::string& label : snapshot->StartupResources().Labels())
    FUZZ_CHECK(!host::text::IsBlank(label) && Trimmed(label));
  const std::string id = snapshot->CatalogRoute().TransformInternalId("{RemoteBaseUrl}/version/x");
  FUZZ_CHECK(id.find("version") == std::string::npos ||
             version.find("version") != std::string::npos ||
             snapshot->CatalogRoute().RemoteBaseUrl().find("version") != std::string::npos);
}
