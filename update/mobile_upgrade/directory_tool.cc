/*
 * Checks that the target is a real folder, then deletes its tree depth first. Errors travel up the
 * recursion as exceptions and end in the public method.
 */
#include "update/mobile_upgrade/directory_tool.h"

#include <system_error>
#include <vector>

#include "host/fs/fs.h"

namespace corvane::update::mobile_upgrade {
namespace {

void DeleteTree(const std::filesystem::path& dir) {
  // The listing is finished before anything is deleted, since changing a folder during iteration
  // may or may not show up in the iterator.
  std::vector<std::filesystem::path> files, folders;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    // symlink_status does not follow links, so a link to a folder lands in `files` and its target
    // is not entered.
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    (type == std::filesystem::file_type::directory ? folders : files).push_back(it->path());
  }
  // Also catches a folder that could not be opened or advanced: the iterator then equals `end` and
  // only `ec` tells.
  if (ec) throw std::filesystem::filesystem_error("list", dir, ec);
  for (const auto& f : files) host::fs::DeleteFile(f);
  for (const auto& d : folders) DeleteTree(d);
  host::fs::DeleteDirectory(dir);  // empty by now
}

}  // namespace

void DirectoryTool::DeleteDirectory(const std::filesystem::path& target_dir) {
  std::error_code ec;
  if (std::filesystem::symlink_status(target_dir, ec).type() !=
      std::filesystem::file_type::directory)
    return;
  try {
    DeleteTree(target_dir);
  } catch (const std::exception&) {
    // A failed deletion leaves the rest; callers go on without it.
  }
}

}  // namespace corvane::update::mobile_upgrade
