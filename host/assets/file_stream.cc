/*
 * Reads a regular local file through a POSIX descriptor. The constructor opens and checks the
 * file, Seek moves position_, and Read fetches bytes from there and advances it. Dispose sets fd_
 * to -1, the mark by which Length, Position, Read and Seek refuse a closed stream.
 */
#include "host/assets/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/errors.h"

namespace corvane::host::assets {

namespace {

// Takes the error code as a value, so later calls that change errno cannot alter which exception
// is chosen.
[[noreturn]] void ThrowErrno(int error, const std::filesystem::path& path) {
  const std::string text = std::string(strerror(error)) + ": '" + path.string() + "'";
  if (error == ENOENT) throw FileNotFoundException("Could not find file '" + path.string() + "'.");
  if (error == EACCES || error == EPERM) throw UnauthorizedAccessException(text);
  throw IOException(text);
}

}  // namespace

FileStream::FileStream(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowErrno(errno, path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here. errno is copied first because close may overwrite it.
    Dispose();
    if (S_ISDIR(info.st_mode))
      throw UnauthorizedAccessException("Access to the path '" + path.string() + "' is denied.");
    ThrowErrno(error ? error : EINVAL, path);
  }
}

void FileStream::ThrowIfDisposed() const {
  if (fd_ < 0) throw ObjectDisposedException("Cannot access a closed file.");
}

std::int64_t FileStream::Length() const {
  ThrowIfDisposed();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) ThrowErrno(errno, path_);
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t FileStream::Position() const {
  ThrowIfDisposed();
  return position_;
}

std::size_t FileStream::Read(std::span<std::uint8_t> buffer) {
  ThrowIfDisposed();
  // Comes after the disposal check, so a closed stream raises even for an empty buffer.
  if (buffer.empty()) return 0;
  for (;;) {
    // pread takes the offset as an argument and leaves the descriptor's own offset alone, so
    // position_ is the only position that counts. It may return fewer bytes than asked for, and 0
    // at the end of the file; a call interrupted by a signal is repeated.
    const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(position_));
    if (got >= 0) {
      position_ += got;
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) ThrowErrno(errno, path_);
  }
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  std::int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin:
      break;
    case SeekOrigin::Current:
      base = position_;
      break;
    case SeekOrigin::End:
      // Length queries the file each time, so the base is its size at this moment.
      base = Length();
      break;
    default:
      throw ArgumentOutOfRangeException("origin");
  }
  std::int64_t target;
  // Signed overflow would be undefined behaviour. From position 10, an offset of the 64-bit
  // maximum is refused here.
  if (__builtin_add_overflow(base, offset, &target)) throw ArgumentOutOfRangeException("offset");
  if (target < 0)
    throw IOException(
        "An attempt was made to move the position before the beginning of the stream.");
  // Assigned only after every check, so a failed seek leaves the position as it was.
  position_ = target;
  return position_;
}

void FileStream::Dispose() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  // Makes a second Dispose, such as the destructor's after an explicit one, return early instead
  // of closing a descriptor number that may have been reused.
  fd_ = -1;
}

}  // namespace corvane::host::assets
