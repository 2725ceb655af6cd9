// Reading entries of zip packages (libzip), as packaged files are reached inside an Android
// package. An entry is streamed in pieces, so a large one never sits in memory whole; its CRC is
// checked by the time the last piece arrives.
// Threading: an archive is used by one thread at a time; separate archives may be used at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/zip/libzip_handles.h"

namespace corvane::host::zip {

class ZipArchive {
 public:
  // Opens a package read-only. FileNotFoundException when it is absent, InvalidDataException
  // when it is not a zip archive, IOException otherwise.
  static ZipArchive Open(const std::filesystem::path& path);
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ~ZipArchive();

  // The uncompressed size of an entry; FileNotFoundException when the archive holds none of
  // that name (names compare exactly).
  std::uint64_t EntrySize(std::string_view name) const;
  // Hands the entry's bytes to `sink` in order; a false answer stops the read. The errors of
  // EntrySize; InvalidDataException when the stored data is damaged or not of its declared size.
  void ReadEntry(std::string_view name,
                 const std::function<bool(std::span<const std::uint8_t>)>& sink) const;

 private:
  ZipArchive(detail::ArchiveHandle archive, std::filesystem::path path)
      : archive_(std::move(archive)), path_(std::move(path)) {}
  std::int64_t Locate(std::string_view name) const;

  detail::ArchiveHandle archive_;
  std::filesystem::path path_;
};

}  // namespace corvane::host::zip
