/*
 * Implements file access over POSIX calls and std::filesystem, and turns errno values into the
 * host's exception types. A read or a change passes Check, which runs the installed fault hook,
 * then makes its system call and hands a failure to Raise. WriteAtomic joins the pieces: it fills
 * and flushes a temporary file beside the target, renames it into place and flushes the folder.
 * Threads share one State, with the roots and the hook under one mutex and the fixed temporary
 * names under another. File and FileStream each own a descriptor, where -1 means closed, and track
 * their own position.
 */
#include "host/fs/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::fs {
namespace {

// Lock order: `mutex` and `temp_mutex` are never held together, and neither while the hook runs.
struct State {
  std::mutex mutex;
  Path persistent;
  Path packaged;
  // Shared, so that a hook replaced while it runs stays alive until that call returns.
  std::shared_ptr<const FaultHook> hook;

  // Fixed temporary names in use by a write, with the writing thread.
  std::mutex temp_mutex;
  std::condition_variable temp_released;
  // Keyed by the whole temporary path. The thread id lets a lease tell its own thread's re-entry
  // from another writer.
  std::unordered_map<std::string, std::thread::id> temp_names;
};

// Never destroyed: a worker still writing when the process exits must find it whole.
State& GetState() {
  static State& state = *new State;
  return state;
}

// Copies the hook pointer under the lock and calls it after unlocking, so a hook may itself use
// this API or install another hook. What it throws leaves the caller before the system call is
// made.
void Check(Op op, const Path& path) {
  std::shared_ptr<const FaultHook> hook;
  {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    hook = s.hook;
  }
  if (hook) (*hook)(op, path);
}

// strerror shares one buffer between threads; both forms of strerror_r are handled.
[[maybe_unused]] std::string PickErrorText(int result, const char* buffer, int err) {
  // Chosen when strerror_r returns int: 0 means that the text is in the buffer.
  return result == 0 ? std::string(buffer) : "Unknown error " + std::to_string(err);
}
// Chosen when strerror_r returns a char pointer, which need not point into the buffer, so the
// pointer itself is used.
[[maybe_unused]] std::string PickErrorText(const char* text, const char*, int) { return text; }

std::string ErrorText(int err) {
  char buffer[256] = {};
  return PickErrorText(::strerror_r(err, buffer, sizeof buffer), buffer, err);
}

// Takes the error by value because the string building and the stat below may overwrite errno.
[[noreturn]] void Raise(int err, const Path& path) {
  const std::string p = path.string();
  switch (err) {
    case ENOENT: {
      const Path parent = path.parent_path();
      // ENOENT covers both a missing file and a missing folder, so the parent decides: for
      // "no/such/file" without "no/such" the folder is reported. A bare file name has an empty
      // parent and reports the file.
      if (!parent.empty() && !DirectoryExists(parent))
        throw DirectoryNotFoundException("Could not find a part of the path '" + p + "'.");
      throw FileNotFoundException("Could not find file '" + p + "'.");
    }
    case ENOTDIR:
      throw DirectoryNotFoundException("Could not find a part of the path '" + p + "'.");
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a folder for writing gives EISDIR, reported as denied access just as ReadAllBytes
    // does for a folder.
    case EISDIR:
      throw UnauthorizedAccessException("Access to the path '" + p + "' is denied.");
    case EEXIST:
      throw IOException("The file '" + p + "' already exists.");
    default:
      throw IOException(ErrorText(err) + " : '" + p + "'");
  }
}

// Claims a fixed temporary name for one write; writers of the same name wait their turn.
class TempNameLease {
 public:
  explicit TempNameLease(std::string name) : name_(std::move(name)) {
    State& s = GetState();
    std::unique_lock lock(s.temp_mutex);
    const auto self = std::this_thread::get_id();
    // Looks the name up again after each wake-up, which may be spurious, meant for another name,
    // or won by another waiter first.
    for (;;) {
      auto it = s.temp_names.find(name_);
      if (it == s.temp_names.end()) break;
      // Waiting here would never end, since the lease that has to go is held by this same thread.
      if (it->second == self) {
        throw InvalidOperationException("The temporary file '" + name_ +
                                        "' is already being written by this thread.");
      }
      // The wait gives up temp_mutex while asleep, which lets the holder's destructor take it and
      // erase the name.
      s.temp_released.wait(lock);
    }
    s.temp_names.emplace(name_, self);
  }
  TempNameLease(const TempNameLease&) = delete;
  TempNameLease& operator=(const TempNameLease&) = delete;
  ~TempNameLease() {
    State& s = GetState();
    {
      std::lock_guard lock(s.temp_mutex);
      s.temp_names.erase(name_);
    }
    // Waiters for different names share this condition variable, so waking just one could pick a
    // thread whose name is still taken.
    s.temp_released.notify_all();
  }

 private:
  std::string name_;
};

// Process id, a per-process random start and a counter: unique among this process's writes and
// those of any other process running now.
std::string UniqueTag() {
  // The random start makes a clash unlikely with files left by an earlier process that had the
  // same id.
  static std::atomic<std::uint64_t> counter{std::random_device{}()};
  char text[48];
  // Process id 4660 and counter 255 give "1234-ff". Two 64-bit values need at most 16 hex digits
  // each, so with the dash 33 of the 48 characters are enough.
  char* end = std::to_chars(text, text + 16, static_cast<unsigned long>(::getpid()), 16).ptr;
  *end++ = '-';
  end = std::to_chars(end, text + sizeof text, counter.fetch_add(1, std::memory_order_relaxed), 16)
            .ptr;
  return std::string(text, end);
}

// Repeats a call that a signal interrupted. It fits calls that return a negative value and set
// errno; close is kept out of it.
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
  // The copy is made while the lock is held, so it cannot mix with a setter's change.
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
  // An empty hook is stored as null, which is the one case Check has to test for.
  s.hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
}

const char* OpName(Op op) noexcept {
  switch (op) {
    case Op::Read:
      return "Read";
    case Op::CreateExclusive:
      return "CreateExclusive";
    case Op::OpenForWrite:
      return "OpenForWrite";
    case Op::Write:
      return "Write";
    case Op::SetLength:
      return "SetLength";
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
  // Reached by a value outside the enumeration. With no default case above, a compiler can warn
  // when a new Op has no name.
  return "?";
}

bool FileExists(const Path& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts. A stat that fails for any
  // reason reads as false.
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
  // Iterator errors land in ec and end the loop instead of throwing, so an absent folder gives an
  // empty list.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> ReadAllBytes(const Path& path) {
  Check(Op::Read, path);
  const int fd = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) Raise(errno, path);
  // Closes the descriptor on each way out, including the throws from Raise and from a failed
  // allocation.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) Raise(errno, path);
  // Opening a folder read-only succeeds, so the refusal has to be made here.
  if (S_ISDIR(st.st_mode)) Raise(EACCES, path);
  std::vector<std::uint8_t> bytes;
  // The size is only a hint. The loop reads until read returns 0, so a file that changes size
  // meanwhile is still read to its end.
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
    // For the bytes 2D 4E, little endian gives 0x4E2D and big endian 0x2D4E. The caller must keep
    // i + 1 inside the span.
    return static_cast<char16_t>(le ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1]);
  };
  // UTF-32 marks first: FF FE 00 00 also starts like the UTF-16 LE mark.
  if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                 (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))) {
    const bool le = b[0] == 0xFF;
    std::string out;
    for (std::size_t i = 4; i + 4 <= n; i += 4) {
      // The top byte is widened to char32_t before its shift, as 0x80 or more shifted by 24 would
      // reach the sign bit of an int.
      const char32_t c =
          le ? b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (char32_t{b[i + 3]} << 24)
             : (char32_t{b[i]} << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
      // Surrogates and values above 0x10FFFF are not characters, so each becomes U+FFFD.
      text::AppendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
    }
    // One to three bytes left over give a single U+FFFD: with n = 10, the mark takes 4, one
    // character 4, and 2 remain.
    if (n % 4 != 0) text::AppendUtf8(out, 0xFFFD);
    return out;
  }
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool le = b[0] == 0xFF;
    std::u16string units;
    units.reserve(n / 2);
    // FF FE 61 00 62 has n = 5: i = 2 yields 'a', i = 4 would need a sixth byte, and the odd
    // length then adds U+FFFD.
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
  // On POSIX systems the code's value is an errno, so Raise can classify it.
  if (ec) Raise(ec.value(), path);
}

void DeleteFile(const Path& path) {
  Check(Op::Delete, path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Raise(errno, path);
}

void DeleteDirectory(const Path& path) {
  Check(Op::Delete, path);
  std::error_code ec;
  // A symbolic link inside the folder is removed itself; what it points to stays.
  std::filesystem::remove_all(path, ec);
  if (ec) Raise(ec.value(), path);
}

void Move(const Path& from, const Path& to) {
  Check(Op::Move, from);
  // The kernel checks for the destination and renames in one step, so no file can appear in
  // between and be overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // EINVAL and ENOSYS can mean that the flag or the call is not supported, so they go on to the
  // fallback. EEXIST is blamed on the destination, other errors on the source.
  if (errno != EINVAL && errno != ENOSYS) Raise(errno, errno == EEXIST ? to : from);
  // File systems without no-replace renames.
  if (::access(to.c_str(), F_OK) == 0) Raise(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) != 0) Raise(errno, from);
}

void Replace(const Path& source, const Path& destination, const Path* backup) {
  Check(Op::Replace, destination);
  // Both files are checked before the backup is touched, so a missing source does not cost the
  // earlier backup.
  if (!FileExists(source)) Raise(ENOENT, source);
  if (!FileExists(destination)) Raise(ENOENT, destination);
  if (backup && !backup->empty()) {
    // A second name for the old file first, so the destination never goes missing.
    if (::unlink(backup->c_str()) != 0 && errno != ENOENT) Raise(errno, *backup);
    // A hard link gives the old file a second name; the rename below then takes away only the
    // first. It needs the backup on the same file system.
    if (::link(destination.c_str(), backup->c_str()) != 0) Raise(errno, *backup);
  }
  if (::rename(source.c_str(), destination.c_str()) != 0) Raise(errno, destination);
}

void FlushDirectory(const Path& path) {
  Check(Op::FlushDirectory, path);
  // The parent of a bare file name is empty and stands for the current folder.
  const Path dir = path.empty() ? Path(".") : path;
  const int fd = Retry([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) Raise(errno, dir);
  const int r = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  // EINVAL says that the file system cannot sync a folder, which is tolerated.
  if (r != 0 && err != EINVAL) Raise(err, dir);
}

File File::CreateExclusive(const Path& path) {
  Check(Op::CreateExclusive, path);
  const int fd =
      Retry([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); });
  if (fd < 0) Raise(errno, path);
  return File(fd, path);
}

File File::OpenForWrite(const Path& path) {
  Check(Op::OpenForWrite, path);
  const int fd = Retry([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); });
  if (fd < 0) Raise(errno, path);
  return File(fd, path);
}

// The source is left with -1, so its destructor closes nothing.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      position_(std::exchange(other.position_, 0)),
      path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak otherwise. The self-move test above keeps a File from
    // closing its own.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    position_ = std::exchange(other.position_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

void File::ThrowIfClosed() const {
  if (fd_ < 0) throw ObjectDisposedException("The file is closed.");
}

void File::Write(std::span<const std::uint8_t> bytes) {
  Check(Op::Write, path_);
  ThrowIfClosed();
  // Written as a subtraction so that it cannot wrap: Seek and this check keep position_ within
  // off_t.
  if (bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - position_)
    throw IOException("The write would pass the largest file size : '" + path_.string() + "'");
  while (!bytes.empty()) {
    const auto n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Raise(errno, path_);
    // pwrite may take fewer bytes than asked. If 4 of 10 go out, the next round writes the other 6
    // at a position 4 further on.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    position_ += static_cast<std::uint64_t>(n);
  }
}

void File::Write(std::string_view text) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void File::Seek(std::uint64_t position) {
  ThrowIfClosed();
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    throw ArgumentOutOfRangeException("position");
  position_ = position;
}

std::uint64_t File::Length() const {
  ThrowIfClosed();
  struct stat st;
  if (::fstat(fd_, &st) != 0) Raise(errno, path_);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::SetLength(std::uint64_t length) {
  Check(Op::SetLength, path_);
  ThrowIfClosed();
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    throw ArgumentOutOfRangeException("length");
  if (Retry([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) != 0) Raise(errno, path_);
}

void File::FlushToDevice() {
  Check(Op::FlushToDevice, path_);
  ThrowIfClosed();
  if (::fsync(fd_) != 0) Raise(errno, path_);
}

void File::Close() {
  if (fd_ < 0) return;
  // A hook that throws here leaves the descriptor in place for the destructor to close.
  Check(Op::Close, path_);
  // Cleared before the close, so that even after a failure the number is not closed a second time.
  const int fd = std::exchange(fd_, -1);
  // Linux frees the descriptor even on EINTR. A retry could close one that another thread has just
  // been given.
  if (::close(fd) != 0 && errno != EINTR) Raise(errno, path_);
}

FileStream::FileStream(const Path& path) : path_(path) {
  Check(Op::Read, path);
  fd_ = Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd_ < 0) Raise(errno, path);
  struct stat st;
  int err = 0;
  if (::fstat(fd_, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = S_ISDIR(st.st_mode) ? EACCES : EINVAL;
  // No destructor runs for an object whose constructor throws, so the descriptor is released here.
  // The error was saved first because closing may change errno.
  if (err != 0) {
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
  Check(Op::Read, path_);
  // pread may return less than the buffer holds, and 0 at the end of the file. The position moves
  // only after success, so a failed read can be repeated.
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
  // Catches sums past the 64-bit range. With a length of 6, an offset of -1 from End gives 5.
  if (__builtin_add_overflow(base, offset, &target)) throw ArgumentOutOfRangeException("offset");
  if (target < 0)
    throw IOException(
        "An attempt was made to move the position before the beginning of the stream.");
  // Assigned after the checks, so a refused seek leaves the position as it was.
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
  // Declared outside the try so that the handler can see what this write owns and remove its file
  // while the lease is still held.
  std::optional<TempNameLease> lease;
  std::optional<File> file;
  Path temp;
  try {
    if (options.temp_suffix.empty()) {
      // A fresh name cannot meet another writer's file; a clash with an old leftover just
      // draws again.
      for (int attempt = 0;; ++attempt) {
        // Placed beside the target because a rename cannot cross file systems.
        temp = Path(target.string() + "." + UniqueTag() + ".tmp");
        try {
          file.emplace(File::CreateExclusive(temp));
          break;
        } catch (const IOException&) {
          // IOException has other causes than a clash, so only an existing file leads to a new
          // draw. Attempts 0 to 8 allow nine names.
          if (attempt == 8 || !FileExists(temp)) throw;
        }
      }
    } else {
      temp = Path(target.string() + options.temp_suffix);
      // The lease comes before the delete; otherwise this thread could remove a file that another
      // one is still writing.
      lease.emplace(temp.string());
      DeleteFile(temp);
      file.emplace(File::CreateExclusive(temp));
    }
    file->Write(bytes);
    // The data must reach the device before the rename, or a power loss could leave the target's
    // name on incomplete content.
    file->FlushToDevice();
    // Closed explicitly so that a failure is raised while the old target is still in place.
    file->Close();
    // Replace needs an existing destination and can keep a backup, while Move refuses one that
    // exists.
    if (FileExists(target))
      Replace(temp, target, options.backup.empty() ? nullptr : &options.backup);
    else
      Move(temp, target);
  } catch (...) {
    // A fresh name is removed only once this write made it; a fixed one is ours while leased,
    // and a leftover under it goes too.
    if (file || lease) ::unlink(temp.c_str());
    throw;
  }
  // The rename has freed the temporary name, so the next writer need not wait for the folder
  // flush.
  lease.reset();
  // Outside the try: the target is already new, so an error here is reported but undoes nothing.
  FlushDirectory(dir);
}

void WriteAtomic(const Path& target, std::string_view text, const AtomicWriteOptions& options) {
  WriteAtomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              options);
}

}  // namespace corvane::host::fs
