#include "host/fs/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::fs {
namespace {

struct State {
  std::mutex mutex;
  Path persistent;
  Path packaged;
  std::shared_ptr<const FaultHook> hook;
};

State& GetState() {
  static State state;
  return state;
}

void Check(Op op, const Path& path) {
  std::shared_ptr<const FaultHook> hook;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    hook = s.hook;
  }
  if (hook) (*hook)(op, path);
}

[[noreturn]] void Raise(int err, const Path& path) {
  const std::string p = path.string();
  switch (err) {
    case ENOENT: {
      const Path parent = path.parent_path();
      if (!parent.empty() && !DirectoryExists(parent))
        throw DirectoryNotFoundException("Could not find a part of the path '" + p + "'.");
      throw FileNotFoundException("Could not find file '" + p + "'.");
    }
    case ENOTDIR:
      throw DirectoryNotFoundException("Could not find a part of the path '" + p + "'.");
    case EACCES:
    case EPERM:
    case EROFS:
      throw UnauthorizedAccessException("Access to the path '" + p + "' is denied.");
    case EEXIST:
      throw IOException("The file '" + p + "' already exists.");
    default:
      throw IOException(std::string(std::strerror(err)) + " : '" + p + "'");
  }
}

auto Retry(auto&& call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

Path PersistentDataPath() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  return s.persistent;
}

void SetPersistentDataPath(Path path) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.persistent = std::move(path);
}

Path PackagedDataPath() {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  return s.packaged;
}

void SetPackagedDataPath(Path path) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.packaged = std::move(path);
}

void SetFaultHookForTest(FaultHook hook) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  s.hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
}

const char* OpName(Op op) noexcept {
  switch (op) {
    case Op::Read:
      return "Read";
    case Op::CreateExclusive:
      return "CreateExclusive";
    case Op::Write:
      return "Write";
    case Op::FlushToDevice:
      return "FlushToDevice";
    case Op::Close:
      return "Close";
    case Op::Replace:
      return "Replace";
    case Op::Move:
      return "Move";
    case Op::Delete:
      return "Delete";
    case Op::CreateDirectory:
      return "CreateDirectory";
    case Op::FlushDirectory:
      return "FlushDirectory";
  }
  return "?";
}

bool FileExists(const Path& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const Path& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint64_t FileSize(const Path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) Raise(errno, path);
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::string> ListDirectory(const Path& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> ReadAllBytes(const Path& path) {
  Check(Op::Read, path);
  const int fd = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) Raise(errno, path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) Raise(errno, path);
  if (S_ISDIR(st.st_mode)) Raise(EACCES, path);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Raise(errno, path);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::string DecodeText(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  auto unit16 = [&](std::size_t i, bool le) -> char16_t {
    return static_cast<char16_t>(le ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]);
  };
  // UTF-32 marks first: FF FE 00 00 also starts like the UTF-16 LE mark.
  if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                 (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))) {
    const bool le = b[0] == 0xFF;
    std::string out;
    for (std::size_t i = 4; i + 4 <= n; i += 4) {
      const char32_t c =
          le ? b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (char32_t{b[i + 3]} << 24)
             : (char32_t{b[i]} << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
      text::AppendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
    }
    if (n % 4 != 0) text::AppendUtf8(out, 0xFFFD);
    return out;
  }
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool le = b[0] == 0xFF;
    std::u16string units;
    units.reserve(n / 2);
    for (std::size_t i = 2; i + 2 <= n; i += 2) units += unit16(i, le);
    std::string out = text::Utf16ToUtf8(units);
    if (n % 2 != 0) text::AppendUtf8(out, 0xFFFD);
    return out;
  }
  const std::size_t start = (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ? 3 : 0;
  return text::ToValidUtf8(
      std::string_view(reinterpret_cast<const char*>(b.data()) + start, n - start));
}

std::string ReadAllText(const Path& path) { return DecodeText(ReadAllBytes(path)); }

void CreateDirectories(const Path& path) {
  Check(Op::CreateDirectory, path);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) Raise(ec.value(), path);
}

void DeleteFile(const Path& path) {
  Check(Op::Delete, path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Raise(errno, path);
}

void DeleteDirectory(const Path& path) {
  Check(Op::Delete, path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) Raise(ec.value(), path);
}

void Move(const Path& from, const Path& to) {
  Check(Op::Move, from);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) Raise(errno, errno == EEXIST ? to : from);
  // File systems without no-replace renames.
  if (::access(to.c_str(), F_OK) == 0) Raise(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) != 0) Raise(errno, from);
}

void Replace(const Path& source, const Path& destination, const Path* backup) {
  Check(Op::Replace, destination);
  if (!FileExists(source)) Raise(ENOENT, source);
  if (!FileExists(destination)) Raise(ENOENT, destination);
  if (backup && !backup->empty()) {
    // A second name for the old file first, so the destination never goes missing.
    if (::unlink(backup->c_str()) != 0 && errno != ENOENT) Raise(errno, *backup);
    if (::link(destination.c_str(), backup->c_str()) != 0) Raise(errno, *backup);
  }
  if (::rename(source.c_str(), destination.c_str()) != 0) Raise(errno, destination);
}

void FlushDirectory(const Path& path) {
  Check(Op::FlushDirectory, path);
  const Path dir = path.empty() ? Path(".") : path;
  const int fd = Retry([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) Raise(errno, dir);
  const int r = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (r != 0 && err != EINVAL) Raise(err, dir);
}

File File::CreateExclusive(const Path& path) {
  Check(Op::CreateExclusive, path);
  const int fd =
      Retry([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); });
  if (fd < 0) Raise(errno, path);
  return File(fd, path);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

void File::Write(std::span<const std::uint8_t> bytes) {
  Check(Op::Write, path_);
  if (fd_ < 0) throw ObjectDisposedException("The file is closed.");
  while (!bytes.empty()) {
    const auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Raise(errno, path_);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void File::Write(std::string_view text) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void File::FlushToDevice() {
  Check(Op::FlushToDevice, path_);
  if (fd_ < 0) throw ObjectDisposedException("The file is closed.");
  if (::fsync(fd_) != 0) Raise(errno, path_);
}

void File::Close() {
  if (fd_ < 0) return;
  Check(Op::Close, path_);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) Raise(errno, path_);
}

FileStream::FileStream(const Path& path) : path_(path) {
  Check(Op::Read, path);
  fd_ = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd_ < 0) Raise(errno, path);
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EACCES : errno ? errno : EINVAL;
    Dispose();
    Raise(err, path);
  }
}

void FileStream::ThrowIfDisposed() const {
  if (fd_ < 0) throw ObjectDisposedException("Cannot access a closed file.");
}

std::int64_t FileStream::Length() const {
  ThrowIfDisposed();
  struct stat st;
  if (::fstat(fd_, &st) != 0) Raise(errno, path_);
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t FileStream::Position() const {
  ThrowIfDisposed();
  return position_;
}

std::size_t FileStream::Read(std::span<std::uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return 0;
  const auto got = Retry(
      [&] { return ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(position_)); });
  if (got < 0) Raise(errno, path_);
  position_ += got;
  return static_cast<std::size_t>(got);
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
      base = Length();
      break;
    default:
      throw ArgumentOutOfRangeException("origin");
  }
  std::int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) throw ArgumentOutOfRangeException("offset");
  if (target < 0)
    throw IOException(
        "An attempt was made to move the position before the beginning of the stream.");
  position_ = target;
  return position_;
}

void FileStream::Dispose() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void WriteAtomic(const Path& target, std::span<const std::uint8_t> bytes,
                 const AtomicWriteOptions& options) {
  const Path dir = target.parent_path();
  if (!dir.empty()) CreateDirectories(dir);
  const Path temp = Path(target.string() + options.temp_suffix);
  try {
    DeleteFile(temp);
    File file = File::CreateExclusive(temp);
    file.Write(bytes);
    file.FlushToDevice();
    file.Close();
    if (FileExists(target))
      Replace(temp, target, options.backup.empty() ? nullptr : &options.backup);
    else
      Move(temp, target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  FlushDirectory(dir);
}

void WriteAtomic(const Path& target, std::string_view text, const AtomicWriteOptions& options) {
  WriteAtomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              options);
}

}  // namespace corvane::host::fs
