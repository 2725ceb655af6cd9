// Deletes a folder tree: the files directly in it, then each subfolder the same way, then the
// folder. Links are deleted, never followed. The first error stops the deletion and is
// swallowed: what was not reached stays.
// Threading: any thread.
#pragma once

#include <filesystem>

namespace corvane::update::mobile_upgrade {

class DirectoryTool {
 public:
  static void DeleteDirectory(const std::filesystem::path& target_dir);
};

}  // namespace corvane::update::mobile_upgrade
