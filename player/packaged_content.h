// The content the build packages with the player: the plain content catalog of the packaged
// runtime folder and the bundles it names: one with the default loading view, one with the demo's
// code pack (its manifest, and its images in one blob or one asset each). The build writes it
// into its packaged data folder with the tool corvane-packaged-content; tests write it into
// their own folders. The same assets, as source files, are what the content tool seals into the
// demo's encrypted content (player/demo/content.json names them).
// Threading: any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/assets/instance_template.h"

namespace corvane::player {

inline constexpr std::string_view kDefaultLoadingViewAddress = "Local/StartUp/LoadingView";
// The packaged bundle's key in the catalog and its file name in the runtime folder.
inline constexpr std::string_view kStartupBundleKey = "startup";
inline constexpr std::string_view kStartupBundleFile = "startup.bundle";

inline constexpr std::string_view kCodePackBundleKey = "codepack";
inline constexpr std::string_view kCodePackBundleFile = "codepack.bundle";
inline constexpr std::string_view kCodePackBlobAddress =
    "CodePack/Interpreter/Blob/InterpreterCodePackBlob";
inline constexpr std::string_view kCodePackVersion = "1.0.0";
// The built-in assembly the demo's supplementary metadata image describes.
inline constexpr std::string_view kDemoAotAssembly = "Corvane.StartupContracts";

// How the code pack ships its images: one blob (manifest schema 3), or one asset per image
// (schema 2).
enum class CodePackLayout { Blob, PerItem };

// The default loading view: the nodes the loading view binds, with their components.
host::assets::TemplateNode DefaultLoadingViewTemplate();

// The demo code image that the build made.
std::filesystem::path DemoCodeImagePath();

// Writes the runtime folder (catalog.json, the startup bundle and the code-pack bundle) under
// `packaged_dir`, packing the code image at `code_image`.
void WritePackagedContent(const std::filesystem::path& packaged_dir,
                          const std::filesystem::path& code_image = DemoCodeImagePath(),
                          CodePackLayout layout = CodePackLayout::Blob);

// Writes the demo's source assets into `source_dir`, as the encrypted content's description
// names them: the default loading view's template and the code pack (blob layout).
inline constexpr std::string_view kLoadingViewSourceFile = "LoadingView.json";
inline constexpr std::string_view kCodePackManifestSourceFile = "CodePack/Manifest.json";
inline constexpr std::string_view kCodePackBlobSourceFile = "CodePack/Blob.bytes";
void WriteDemoSources(const std::filesystem::path& source_dir,
                      const std::filesystem::path& code_image = DemoCodeImagePath());

}  // namespace corvane::player
