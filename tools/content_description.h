// The description a content build starts from: which source files go into which bundle, under
// which address, for the packaged content and for each content-delivery target version.
//
//   {"platform": "android", "keyEpoch": 1, "chunkSize": 65536,
//    "packaged": {"resourceVersion": "1.0.0", "profile": true,
//                 "bundles": [{"name": "startup",
//                              "assets": [{"address": "Local/StartUp/LoadingView",
//                                          "kind": "template", "file": "LoadingView.json"}]}],
//                 "scenes": [{"address": "Scenes/Launch", "scene": "Launch"}]},
//    "targets": [{"resourceVersion": "1.1.0", "packagedBundles": ["startup"],
//                 "bundles": [{"name": "news", "assets": [{"address": "Demo/News",
//                                                           "kind": "text",
//                                                           "file": "News.txt"}]}]}]}
//
// Asset kinds: "text" and "bytes" (text assets: a file's text or its raw bytes) and "template"
// (an instance template, the JSON tree of host/assets/instance_template.h). A target lists the
// packaged bundles it keeps using by name; they stay in the package and are not delivered
// again. `chunkSize` (default 1,048,576) and `locatorId` (default the main catalog's) are
// optional; so is either of `packaged` and `targets`, but not both.
// Threading: pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools {

enum class ContentAssetKind { Text, Bytes, Template };

struct ContentAsset {
  std::string address;
  ContentAssetKind kind = ContentAssetKind::Text;
  // Relative to the source folder, never leaving it.
  std::string file;
};

struct ContentBundle {
  // Also the stem of its file name, "<name>.rsbd".
  std::string name;
  std::vector<ContentAsset> assets;
};

struct ContentScene {
  std::string address;
  // The name the scene is registered under.
  std::string scene;
};

struct ContentSet {
  std::string resourceVersion;
  std::vector<ContentBundle> bundles;
  std::vector<ContentScene> scenes;
  // Targets only: names of packaged bundles the target's catalog names too.
  std::vector<std::string> packagedBundles;
  // Packaged only: also write the runtime profile (the key source of key mode 2).
  bool profile = false;
};

struct ContentDescription {
  std::string platform;
  std::int32_t keyEpoch = 0;
  std::int32_t chunkSize = 0;
  std::string locatorId;
  std::optional<ContentSet> packaged;
  std::vector<ContentSet> targets;

  // The packaged bundle of that name, or null.
  const ContentBundle* FindPackagedBundle(std::string_view name) const;
};

// Reads and checks a description (through the shared JSON reader). InvalidDataException naming
// the first bad member ("targets[0].bundles[1].name ..."), or the JSON reader's
// ArgumentException for text that is no JSON. Unknown members are refused, so a misspelt one
// does not silently drop content.
ContentDescription ParseContentDescription(std::string_view text);

}  // namespace corvane::tools
