// The content tool's description: text that is no JSON is an ArgumentException, anything else
// that breaks a rule an InvalidDataException. An accepted description names only files inside
// the source folder, bundle names free of the route's "version" word, and at least one set.
#include <filesystem>
#include <string>

#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "tools/content_description.h"

namespace {

using namespace corvane::tools;
namespace host = corvane::host;

constexpr std::string_view kSample = R"({"platform": "android", "keyEpoch": 1, "chunkSize": 65536,
 "packaged": {"resourceVersion": "1.0.0", "profile": true,
   "bundles": [{"name": "startup", "assets": [
     {"address": "Local/StartUp/LoadingView", "kind": "template", "file": "LoadingView.json"},
     {"address": "Blob", "kind": "bytes", "file": "CodePack/Blob.bytes"}]}],
   "scenes": [{"address": "Scenes/Launch", "scene": "Launch"}]},
 "targets": [{"resourceVersion": "1.1.0", "packagedBundles": ["startup"],
   "bundles": [{"name": "news", "assets": [
     {"address": "Demo/News", "kind": "text", "file": "News.txt"}]}]}]})";

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("sample", kSample);
  out.Add(
      "targets-only",
      R"({"platform":"ios","keyEpoch":2,"targets":[{"resourceVersion":"2.0.0-hotfix",)"
      R"("bundles":[{"name":"a.b","assets":[{"address":"x","kind":"text","file":"a/b.txt"}]}]}]})");
  // The "../" path climbs out of the source folder. Were the parser to accept it, the component
  // loop in CheckSet would abort on "..".
  out.Add("escape", R"({"platform":"android","keyEpoch":1,"packaged":{"resourceVersion":"1.0.0",)"
                    R"("bundles":[{"name":"s","assets":[{"address":"x","kind":"text",)"
                    R"("file":"../secret"}]}]}})");
  out.Add("unknown-member", R"({"platform":"android","keyEpoch":1,"packages":{}})");
  out.Add("deep", std::string(70, '[') + std::string(70, ']'));
  out.Add("not-json", "{\"platform\":");
}

// Runs on the packaged set and on each target's set, so both obey the same naming and path rules.
void CheckSet(const ContentSet& set) {
  for (const ContentBundle& bundle : set.bundles) {
    // The search is for a substring: "version" is refused anywhere in the name, so "conversions"
    // fails as well as "version".
    FUZZ_CHECK(!bundle.name.empty() && bundle.name.find("version") == std::string::npos);
    for (const ContentAsset& asset : bundle.assets) {
      const std::filesystem::path path(asset.file);
      FUZZ_CHECK(!asset.file.empty() && !path.has_root_path());
      // Compares whole path components, so "a/../b" fails while a file called "a..b" passes.
      // Searching the text for ".." would refuse both.
      for (const auto& part : path) FUZZ_CHECK(part != "..");
    }
  }
}

}  // namespace

CORVANE_FUZZ_TARGET(content_description, Seeds) {
  ContentDescription description;
  try {
    // Only the two exception types caught below count as a refusal. Any other type leaves the
    // target and is reported as a crash.
    description = ParseContentDescription(corvane::fuzz::AsText(data));
  } catch (const host::InvalidDataException&) {
    return;
  } catch (const host::ArgumentException&) {
    return;
  }
  // Reached only for accepted input. Without this check, a description with no set at all would
  // pass, since both steps below would have nothing to look at.
  FUZZ_CHECK(description.packaged || !description.targets.empty());
  if (description.packaged) CheckSet(*description.packaged);
  for (const ContentSet& set : description.targets) CheckSet(set);
}
