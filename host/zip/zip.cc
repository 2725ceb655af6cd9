/*
 * Unpacks zip archives into a folder and writes new ones. Extraction makes two passes: the first
 * checks the names, types and sizes of all entries and builds a plan, the second writes files and
 * folders from that plan, so an entry refused by the first pass costs no output. ZipWriter works
 * the other way round: it collects entries in memory and hands them to libzip in WriteTo, which
 * can succeed once per writer.
 */
#include "host/zip/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/zip/libzip_handles.h"

namespace corvane::host::zip {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

using detail::ArchiveHandle;

[[noreturn]] void ThrowArchiveError(const Path& archive, const std::string& text) {
  throw InvalidDataException("Not a sound zip archive: " + archive.string() + " (" + text + ")");
}

[[noreturn]] void ThrowArchiveError(const Path& archive, zip_error_t* error) {
  ThrowArchiveError(archive, zip_error_strerror(error));
}

// The existence check comes first so that a missing file gets its own exception. ZIP_CHECKCONS
// makes libzip run stricter consistency checks while opening, so an inconsistent archive fails
// here and not halfway through extraction.
ArchiveHandle Open(const Path& archive) {
  if (!fs::FileExists(archive))
    throw FileNotFoundException("Could not find file '" + archive.string() + "'.");
  int code = 0;
  ArchiveHandle za = detail::OpenArchive(archive, ZIP_RDONLY | ZIP_CHECKCONS, code);
  if (!za) ThrowArchiveError(archive, detail::ErrorText(code));
  return za;
}

bool IsLink(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  // The Unix file mode sits in the upper 16 bits of the attributes. A link with mode 0120777
  // (0xA1FF) is stored as 0xA1FF0000, and the shift brings the mode back.
  return S_ISLNK(static_cast<mode_t>(attributes >> 16));
}

// An entry that passed the checks. The index opens it again in the second pass, relative is its
// normalized path, and size is 0 when libzip gives none.
struct Planned {
  zip_uint64_t index;
  Path relative;
  bool directory;
  std::uint64_t size;
};

// Refuses a path whose existing parts below `folder` include a link: writing through it would
// land outside the folder.
void CheckNoLinks(const Path& folder, const Path& relative) {
  Path at = folder;
  for (const auto& part : relative) {
    at /= part;
    std::error_code ec;
    // symlink_status looks at the link itself; a plain status call would follow it and report its
    // target.
    const auto status = std::filesystem::symlink_status(at, ec);
    // Below a part that does not exist there can be no link, so the walk ends.
    if (ec || status.type() == std::filesystem::file_type::not_found) return;
    if (status.type() == std::filesystem::file_type::symlink)
      throw InvalidDataException("Zip entry refused: its path meets a link at " + at.string());
  }
}

}  // namespace

const char* UnsafeEntryName(std::string_view name) noexcept {
  if (name.empty()) return "empty name";
  if (name.front() == '/' || name.front() == '\\') return "absolute name";
  // A drive letter makes a name absolute even without a separator after it, as in "Z:y".
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "absolute name";
  std::size_t start = 0;
  // Walks the parts between separators. For "a/.." the first part is "a" (0 to 1), then start is
  // 2, no separator follows, end becomes 4 and the part ".." is refused. Whole parts are compared,
  // so "a..b" passes. After "dir/" start equals the size, which gives one empty last part and ends
  // the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return "name with a \"..\" part";
    start = end + 1;
  }
  return nullptr;
}

void ExtractToDirectory(const Path& archive, const Path& folder, const ExtractProgress& progress) {
  ArchiveHandle za = Open(archive);
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) throw InvalidDataException("Not a sound zip archive: " + archive.string());

  // Check everything before the first write, so a refused archive leaves nothing behind.
  std::vector<Planned> plan;
  plan.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_GUESS);
    if (!raw) ThrowArchiveError(archive, zip_get_error(za.get()));
    const std::string_view name(raw);
    if (const char* why = UnsafeEntryName(name))
      throw InvalidDataException("Zip entry " + std::to_string(i) + " refused: " + why + ".");
    if (IsLink(za.get(), i))
      throw InvalidDataException("Zip entry " + std::to_string(i) + " refused: a link.");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0)
      ThrowArchiveError(archive, zip_get_error(za.get()));
    // UnsafeEntryName has refused empty names, so back() is valid here. The raw name is tested, so
    // either separator at its end marks a folder.
    const bool directory = name.back() == '/' || name.back() == '\\';
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    Path relative = Path(normal).lexically_normal();
    if (relative.empty() || relative == ".") continue;  // "./" names the folder itself
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // The sum stops at the largest value instead of wrapping: with total 10 below the maximum, a
    // size of 20 sets it to the maximum.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
    plan.push_back({i, std::move(relative), directory, size});
  }

  fs::CreateDirectories(folder);
  std::vector<std::uint8_t> buffer(kChunk);
  std::uint64_t done = 0;
  for (const Planned& entry : plan) {
    CheckNoLinks(folder, entry.relative);
    const Path target = folder / entry.relative;
    if (entry.directory) {
      fs::CreateDirectories(target);
    } else {
      if (target.has_parent_path()) fs::CreateDirectories(target.parent_path());
      // The entry is opened before the target, so an entry that cannot be opened leaves an
      // existing file as it was.
      const detail::EntryHandle in = detail::OpenEntry(za.get(), entry.index);
      if (!in) ThrowArchiveError(archive, zip_get_error(za.get()));
      fs::File out = fs::File::OpenForWrite(target);
      // Drops the old content; otherwise a shorter entry would leave the tail of a longer file
      // behind.
      out.SetLength(0);
      std::uint64_t written = 0;
      for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        // libzip reports a checksum mismatch as a failed read at the end of the data, so earlier
        // pieces may already be written by then.
        if (n < 0) ThrowArchiveError(archive, zip_file_get_error(in.get()));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // libzip stops at the stored size; more would be a broken archive.
        if (written > entry.size) throw InvalidDataException("Zip entry larger than declared.");
        out.Write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      }
      out.Close();
      done += written;
    }
    // Folders are reported too, with done unchanged. An empty callback is skipped.
    if (progress) progress(done, total);
  }
}

// For a link, content holds the target path; for a folder it is empty.
struct ZipWriter::Entry {
  std::string name;
  std::string content;
  enum class Kind { File, Directory, Symlink } kind;
};

// The vector sits behind a pointer so that the header can leave Entry undefined, and so that null
// can mark a writer already written out.
ZipWriter::ZipWriter() : entries_(std::make_unique<std::vector<Entry>>()) {}
ZipWriter::~ZipWriter() = default;

void ZipWriter::AddFile(std::string name, std::string_view content) {
  entries_->push_back({std::move(name), std::string(content), Entry::Kind::File});
}
void ZipWriter::AddDirectory(std::string name) {
  if (name.empty() || name.back() != '/') name += '/';
  entries_->push_back({std::move(name), {}, Entry::Kind::Directory});
}
void ZipWriter::AddSymlink(std::string name, std::string_view target) {
  entries_->push_back({std::move(name), std::string(target), Entry::Kind::Symlink});
}

void ZipWriter::WriteTo(const Path& path) {
  if (!entries_) throw InvalidOperationException("The zip writer was already written out.");
  int code = 0;
  ArchiveHandle guard = detail::OpenArchive(path, ZIP_CREATE | ZIP_TRUNCATE, code);
  if (!guard) throw IOException("Could not create zip archive " + path.string());
  zip_t* za = guard.get();
  // The text is read from za while guard still owns the archive; unwinding discards it afterwards.
  auto fail = [&] {
    throw IOException("Could not write zip archive " + path.string() + " (" + zip_strerror(za) +
                      ")");
  };
  for (Entry& e : *entries_) {
    zip_int64_t index;
    if (e.kind == Entry::Kind::Directory) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip does not copy the buffer, and the 0 leaves its ownership here. The content must
      // therefore stay unchanged until zip_close has read it, which is why entries_ is released
      // last.
      zip_source_t* source = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      if (!source) fail();
      index = zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful add hands the source to the archive; after a failed one it still belongs to
      // the caller.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) fail();
    if (e.kind == Entry::Kind::Symlink &&
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16) != 0)
      fail();
  }
  if (zip_close(za) != 0) fail();
  // A successful zip_close has freed the archive, so guard must let go or it would be freed twice.
  // After a failed close the archive still exists and guard discards it.
  guard.release();
  entries_.reset();
}

}  // namespace corvane::host::zip
