/*
 * Opens a zip package for reading and streams single entries out of it. Lookups go through Locate,
 * which turns a name into libzip's index or throws, so the callers never handle a negative index.
 * ReadEntry takes the declared size from EntrySize and holds the stream to it while passing pieces
 * to the sink.
 */
#include "host/zip/zip_archive.h"

#include <zip.h>

#include <vector>

#include "host/errors.h"

namespace corvane::host::zip {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

ZipArchive ZipArchive::Open(const std::filesystem::path& path) {
  int code = 0;
  detail::ArchiveHandle archive = detail::OpenArchive(path, ZIP_RDONLY, code);
  if (archive) return ZipArchive(std::move(archive), path);
  const std::string where = " path=" + path.string();
  // libzip's code picks the exception, so callers can tell a missing package from a file that is
  // no zip and from other failures.
  switch (code) {
    case ZIP_ER_NOENT:
      throw FileNotFoundException("The package does not exist." + where);
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
      throw InvalidDataException("The package is not a zip archive: " + detail::ErrorText(code) +
                                 "." + where);
    default:
      throw IOException("The package cannot be opened: " + detail::ErrorText(code) + "." + where);
  }
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::int64_t ZipArchive::Locate(std::string_view name) const {
  const std::string key(name);
  // libzip takes a C string, which ends at the first NUL. Without this test "a\0" would be cut to
  // "a" and find that entry; instead it counts as absent.
  const zip_int64_t index =
      key.find('\0') == std::string::npos ? zip_name_locate(archive_.get(), key.c_str(), 0) : -1;
  if (index < 0)
    throw FileNotFoundException("The package holds no entry " + key + ". path=" + path_.string());
  return index;
}

std::uint64_t ZipArchive::EntrySize(std::string_view name) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(Locate(name)), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE))
    throw InvalidDataException("The package entry " + std::string(name) + " has no size.");
  return stat.size;
}

void ZipArchive::ReadEntry(std::string_view name,
                           const std::function<bool(std::span<const std::uint8_t>)>& sink) const {
  const auto index = static_cast<zip_uint64_t>(Locate(name));
  const std::uint64_t declared = EntrySize(name);
  const detail::EntryHandle file = detail::OpenEntry(archive_.get(), index);
  if (!file)
    throw InvalidDataException("The package entry " + std::string(name) +
                               " cannot be read: " + zip_strerror(archive_.get()) + ".");
  std::vector<std::uint8_t> buffer(kPiece);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0)
      throw InvalidDataException("The package entry " + std::string(name) +
                                 " is damaged: " + zip_file_strerror(file.get()) + ".");
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Checked before the sink is called, so the sink never receives more bytes than the entry
    // declares.
    if (total > declared)
      throw InvalidDataException("The package entry " + std::string(name) +
                                 " is longer than it declares.");
    // The span points into the buffer that the next read overwrites, so a sink must copy what it
    // keeps. Stopping here skips the length check below, since a partial read is no error.
    if (!sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) return;
  }
  if (total != declared)
    throw InvalidDataException("The package entry " + std::string(name) +
                               " is shorter than it declares.");
}

}  // namespace corvane::host::zip
