/*
 * Builds a zip archive with libzip from in-memory entries, added in list order; the file itself is
 * written at zip_close.
 */
#include "testing/zip_package.h"

#include <zip.h>

#include <stdexcept>

namespace corvane::testing {

void WriteZipPackage(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  ::zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("zip_open failed for " + path.string());
  // The error text is copied first because zip_strerror reads from the archive, which zip_discard
  // frees.
  auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(text);
  };
  for (const ZipEntry& entry : entries) {
    // The source reads the caller's bytes until zip_close, which happens below.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    if (!source) fail("zip_source_buffer");
    const zip_int64_t index =
        zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // libzip owns the source once zip_file_add succeeds, so it is freed here only after a failure.
    if (index < 0) {
      zip_source_free(source);
      fail("zip_file_add");
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
      fail("zip_set_file_compression");
  }
  // A failed zip_close leaves the archive open, so fail can still discard it.
  if (zip_close(archive) != 0) fail("zip_close");
}

}  // namespace corvane::testing
