// The content the build packages with the player: the plain content catalog of the packaged
// runtime folder and the bundle it names, holding the default loading view. The build writes it
// into its packaged data folder with the tool corvane-packaged-content; tests write it into
// their own folders.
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

// The default loading view: the nodes the loading view binds, with their components.
host::assets::TemplateNode DefaultLoadingViewTemplate();

// Writes the runtime folder (catalog.json and the startup bundle) under `packaged_dir`.
void WritePackagedContent(const std::filesystem::path& packaged_dir);

}  // namespace corvane::player
