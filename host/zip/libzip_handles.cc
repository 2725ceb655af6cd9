/*
 * Wraps libzip's calls for opening, closing and error text, so that archives and entries are
 * released with their handles.
 */
#include "host/zip/libzip_handles.h"

#include <zip.h>

namespace corvane::host::zip::detail {

void ArchiveCloser::operator()(::zip* archive) const noexcept { zip_discard(archive); }

void EntryCloser::operator()(::zip_file* entry) const noexcept { zip_fclose(entry); }

ArchiveHandle OpenArchive(const std::filesystem::path& path, int flags, int& code) {
  code = ZIP_ER_OK;
  return ArchiveHandle(zip_open(path.c_str(), flags, &code));
}

EntryHandle OpenEntry(::zip* archive, std::uint64_t index) {
  return EntryHandle(zip_fopen_index(archive, index, 0));
}

std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace corvane::host::zip::detail
