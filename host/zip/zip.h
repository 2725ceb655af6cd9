// Zip archives through libzip: extraction of a whole archive into a folder, refusing entries that
// would land outside it, and a writer for archives the system and its tests build.
// Threading: any thread; one archive object per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::host::zip {

using Path = std::filesystem::path;

// Called after each entry with the uncompressed bytes written so far and in all.
using ExtractProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Extracts every entry of `archive` into `folder` (created when missing), folders included; a
// file already there is overwritten. Every entry is checked before anything is written: an
// absolute name, a name with a ".." part, or a link entry is InvalidDataException and nothing is
// extracted. A path below `folder` that meets an existing link is refused the same way while
// writing. FileNotFoundException when `archive` is absent, InvalidDataException for bytes that are
// no sound zip archive (bad checksum included), the file layer's errors for the output. Files go
// through host/fs, so its fault hook sees them.
void ExtractToDirectory(const Path& archive, const Path& folder,
                        const ExtractProgress& progress = {});

// Why an entry name is unsafe, or null when it is safe. Backslashes count as separators.
const char* UnsafeEntryName(std::string_view name) noexcept;

// Builds an archive in memory and writes it out. Names are stored as given (tests build hostile
// archives with it).
class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void AddFile(std::string name, std::string_view content);
  // A folder entry ("name/").
  void AddDirectory(std::string name);
  // A Unix symbolic link pointing at `target`.
  void AddSymlink(std::string name, std::string_view target);
  // Writes the archive to `path`, replacing a file there. The writer may not be used afterwards.
  void WriteTo(const Path& path);

 private:
  struct Entry;
  std::unique_ptr<std::vector<Entry>> entries_;
};

}  // namespace corvane::host::zip
