// What the zip readers share of libzip: owning handles of an open archive and of an open entry,
// the opening of an archive and the text of libzip's error codes.
// Threading: any thread; a handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct zip;
struct zip_file;

namespace corvane::host::zip::detail {

struct ArchiveCloser {
  // Discards the archive: nothing is ever written back.
  void operator()(::zip* archive) const noexcept;
};
using ArchiveHandle = std::unique_ptr<::zip, ArchiveCloser>;

struct EntryCloser {
  void operator()(::zip_file* entry) const noexcept;
};
using EntryHandle = std::unique_ptr<::zip_file, EntryCloser>;

// Opens `path` with libzip's `flags`; null, with libzip's error code in `code`, when it fails.
ArchiveHandle OpenArchive(const std::filesystem::path& path, int flags, int& code);

// Opens entry `index` of `archive` for reading; null when it fails (the archive's error says why).
EntryHandle OpenEntry(::zip* archive, std::uint64_t index);

// libzip's text for the error code `code`.
std::string ErrorText(int code);

}  // namespace corvane::host::zip::detail
