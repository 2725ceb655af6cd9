// Files and folders: the persistent and packaged data roots, whole-file reads with byte-order
// mark detection, a read-only file stream, exclusive creation, positional writes, flush to the
// device, replace and move, and the atomic write built from them. Every operation first passes the
// fault hook, through which tests inject I/O and access errors (tests run as root, so permissions
// alone cannot produce them). Thread-safe: operations may run on any thread; the roots and the hook
// are guarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/stream.h"

namespace corvane::host::fs {

using Path = std::filesystem::path;

// Root of the app's writable data. Empty until the player or a test sets it.
Path PersistentDataPath();
void SetPersistentDataPath(Path path);
// Root of the data packaged with the app (read-only by convention).
Path PackagedDataPath();
void SetPackagedDataPath(Path path);

// The operations the fault hook sees.
enum class Op {
  Read,
  CreateExclusive,
  OpenForWrite,
  Write,
  SetLength,
  FlushToDevice,
  Close,
  Replace,
  Move,
  Delete,
  CreateDirectory,
  FlushDirectory,
};
const char* OpName(Op op) noexcept;

// Called before each operation with its kind and path; throwing makes the operation fail with
// that error. An empty hook removes it.
using FaultHook = std::function<void(Op, const Path&)>;
void SetFaultHookForTest(FaultHook hook);

bool FileExists(const Path& path);
bool DirectoryExists(const Path& path);
// Size in bytes; FileNotFoundException when absent.
std::uint64_t FileSize(const Path& path);
// Names of the entries of a folder (files and folders), sorted; empty when it is absent.
std::vector<std::string> ListDirectory(const Path& path);

// Errors: FileNotFoundException, DirectoryNotFoundException, UnauthorizedAccessException,
// IOException, each naming the path.
std::vector<std::uint8_t> ReadAllBytes(const Path& path);
// Text in the encoding its byte-order mark names (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE), UTF-8
// without one; returned as UTF-8 with the mark removed and invalid sequences as U+FFFD.
std::string ReadAllText(const Path& path);
std::string DecodeText(std::span<const std::uint8_t> bytes);

// Creates the folder and its missing parents; an existing folder is fine.
void CreateDirectories(const Path& path);
// Deletes a file; an absent file is fine.
void DeleteFile(const Path& path);
// Deletes a folder with everything in it; an absent folder is fine.
void DeleteDirectory(const Path& path);
// Renames `from` to `to`; fails with IOException when `to` exists.
void Move(const Path& from, const Path& to);
// Replaces `destination` by `source` in one rename. With a backup path, the old destination is
// kept there (any file at the backup path is overwritten); `destination` never goes missing.
void Replace(const Path& source, const Path& destination, const Path* backup = nullptr);
// Flushes a folder's entries (after a rename) to the device.
void FlushDirectory(const Path& path);

// A file handle that closes itself. Move-only.
class File {
 public:
  // Creates a new file for writing only; fails with IOException when it exists.
  static File CreateExclusive(const Path& path);
  // Opens a file for writing only, creating it when absent and keeping what it holds (a part file
  // that a download resumes). The write position starts at 0.
  static File OpenForWrite(const Path& path);
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Writes all bytes at the write position and moves it past them.
  void Write(std::span<const std::uint8_t> bytes);
  void Write(std::string_view text);
  std::uint64_t Position() const noexcept { return position_; }
  // A position past the end is allowed: a write there leaves a gap that reads as zeros.
  void Seek(std::uint64_t position);
  // The file's size now.
  std::uint64_t Length() const;
  // Cuts the file to `length` bytes, or extends it with zeros; the position does not move.
  void SetLength(std::uint64_t length);
  void FlushToDevice();
  // Closes, reporting a failure; the destructor closes silently.
  void Close();
  const Path& path() const noexcept { return path_; }

 private:
  File(int fd, Path path) : fd_(fd), path_(std::move(path)) {}
  void ThrowIfClosed() const;
  int fd_ = -1;
  std::uint64_t position_ = 0;
  Path path_;
};

// A read-only, seekable stream over a local file, as the bundle loaders read files. One thread
// at a time.
class FileStream final : public Stream {
 public:
  // Opens `path` for reading (others may read and write it too); the errors of ReadAllBytes.
  // Each read passes the fault hook as Op::Read, so a test can fail one in the middle.
  explicit FileStream(const Path& path);
  ~FileStream() override { Dispose(); }

  bool CanRead() const override { return fd_ >= 0; }
  bool CanSeek() const override { return fd_ >= 0; }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t position) override { Seek(position, SeekOrigin::Begin); }
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // A position past the end is allowed (reads there return 0); before the start is an IOException.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  void Dispose() noexcept override;

 private:
  void ThrowIfDisposed() const;
  int fd_ = -1;
  std::int64_t position_ = 0;
  Path path_;
};

struct AtomicWriteOptions {
  // A fixed name for the temporary file: the target's path followed by this suffix, for a file
  // whose leftover the system knows by name. Empty: a fresh name for each write, the target's
  // path followed by "." and a unique tag and ".tmp".
  std::string temp_suffix;
  // Where the previous target is kept; empty for no backup.
  Path backup;
};

// Writes `bytes` so that `target` holds either its old content or all of the new: create the
// temporary file exclusively (with a fixed name, after deleting a leftover), write, flush to the
// device, close, replace or move it into place, flush the folder. On failure the temporary file is
// removed and the error raised; the old target is untouched. Writers of one target may race: each
// moves only its own whole file into place (writers of one fixed temporary name in this process
// take turns; one that re-enters from the fault hook gets an InvalidOperationException).
void WriteAtomic(const Path& target, std::span<const std::uint8_t> bytes,
                 const AtomicWriteOptions& options = {});
void WriteAtomic(const Path& target, std::string_view text, const AtomicWriteOptions& options = {});

}  // namespace corvane::host::fs
