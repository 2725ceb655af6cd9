/*
 * Downloads one large file as byte ranges and joins them. Init prepares a shared LargeDownload,
 * and BeginLoadLargeFile starts a thread that probes the length, queues a job for each unfinished
 * part, waits, joins the part files and checks the MD5. LargeFileHandler carries out one such job,
 * with retries, and writes into the part's own file. Results travel back through the shared state
 * and failure text, which CallUpdate turns into the final callback. Dispose stops the jobs through
 * their common group and joins the thread.
 */
#include "update/download/large_file_download_handler.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

#include "host/crypto/crypto.h"
#include "host/errors.h"
#include "host/http/http_client.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::update::download {

namespace fs = host::fs;
namespace http = host::http;
using Clock = std::chrono::steady_clock;

namespace detail {

// One download, shared by its thread and its part jobs, so it lives as long as any of them.
struct LargeDownload {
  std::string url;
  fs::Path root;
  fs::Path target;
  std::string file_name;
  std::string md5;  // lower case; empty for no check
  // Filled in by Init and reported later by the download's thread; empty when the setup worked.
  std::string init_error;
  DownloadSettings settings;
  // Not owned: the workers have to outlive the download.
  std::vector<ThreadBean*> workers;
  // The common stop signal: the thread and the part jobs check it, and its token goes into their
  // HTTP requests.
  std::shared_ptr<JobGroup> group = std::make_shared<JobGroup>();
  std::unique_ptr<LargeFileInfoBeans> parts;
  // Stored with release and loaded with acquire, so a reader that sees a state also sees what was
  // written before it.
  std::atomic<FileDownloadState> state{FileDownloadState::STATE_NONE};
  // Has to be joined before this struct goes away, since destroying a joinable std::thread
  // terminates the program. Dispose does that.
  std::thread thread;

  std::mutex mutex;  // guards the failure and wakes the join
  std::condition_variable changed;
  DownLoadException kind = DownLoadException::DefaultException;
  // No value means a failure without a text, which the callback receives as such.
  std::optional<std::string> desc;

  void SetFailureText(DownLoadException k, std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    kind = k;
    desc = std::move(text);
  }
  std::pair<DownLoadException, std::optional<std::string>> Failure() {
    std::lock_guard lock(mutex);
    return {kind, desc};
  }
  // The text first, then the state that announces it.
  void Fail(DownLoadException k, std::optional<std::string> text) {
    SetFailureText(k, std::move(text));
    state.store(FileDownloadState::STATE_FAILED, std::memory_order_release);
  }
  void SetState(FileDownloadState s) { state.store(s, std::memory_order_release); }
  // A part finished or failed.
  void Notify() {
    { std::lock_guard lock(mutex); }
    // Taking the mutex once beforehand closes a gap: a waiter has either not yet checked its
    // condition or is already waiting, so this wake-up cannot fall between its check and its wait.
    changed.notify_all();
  }
};

}  // namespace detail

namespace {

// Both files lie beside the target: one records the length the part files belong to, the other
// holds the joined bytes until they may take the target's name.
constexpr std::string_view kLengthSuffix = "_tmp_length";
constexpr std::string_view kJoinSuffix = "_tmp_join";

fs::Path WithSuffix(const fs::Path& path, std::string_view suffix) {
  fs::Path out = path;
  out += std::string(suffix);
  return out;
}

// pkg.zip with index 2 gives pkg.zip_tmp_2. A later download finds the bytes of an interrupted one
// under this name, so the scheme has to stay the same between runs.
fs::Path PartPath(const fs::Path& target, int index) {
  return WithSuffix(target, "_tmp_" + std::to_string(index));
}

// Gives -1 for a character that is not a hex digit, which lets FileNameOf leave a malformed escape
// as it stands.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name that stays inside the target folder.
bool IsSafeFileName(std::string_view name) {
  // Sees the name after percent-decoding, so an escaped slash or dot is judged as the plain
  // character. Two dots in a row are refused wherever they stand, which also rules out a name such
  // as a..b.
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The whole text has to be one number. "12a" fails the end check, a leading space or plus sign is
// not accepted by from_chars, and a value beyond 64 bits comes back as an error.
std::optional<std::int64_t> ParseNonNegative(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0)
    return std::nullopt;
  return n;
}

// "bytes first-last/total" of a 206 reply.
struct ContentRange {
  std::int64_t first = 0, last = 0, total = 0;
};
// Both ends are inclusive: "bytes 0-99/100" is a whole file, while "bytes 0-100/100" is refused
// because last has to stay below total. A total given as "*" is refused too, since the caller
// compares it with the probed length.
std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = host::text::Trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (!host::text::StartsWith(value, kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  auto first = ParseNonNegative(value.substr(0, dash));
  auto last = ParseNonNegative(value.substr(dash + 1, slash - dash - 1));
  auto total = ParseNonNegative(value.substr(slash + 1));
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// 404 gives "httpWebResponse.StatusCode: NotFound".
std::string StatusText(int status) {
  return "httpWebResponse.StatusCode: " + LargeFileDownloadHandler::StatusName(status);
}

// The MD5 of a file, as lower-case digits; stops early (nothing) when `group` is stopped.
std::optional<std::string> FileMd5(const fs::Path& path, const JobGroup* group) {
  fs::FileStream in(path);
  auto digest = host::crypto::Digest::Md5();
  // Reads 1 MiB at a time and looks at the group before each read, so a stop does not have to wait
  // for a large file to be hashed. A null group means the reading cannot be stopped.
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    if (group && group->IsCancelled()) return std::nullopt;
    std::size_t n = in.Read(buffer);
    if (n == 0) break;
    digest.Update(std::span(buffer.data(), n));
  }
  std::array<std::uint8_t, host::crypto::kMd5Size> out{};
  digest.Final(out);
  return HexLower(out);
}

std::string Mismatch(const std::string& real, const std::string& expected) {
  return "realMd5:" + real + " theoryMd5:" + expected;
}

// ---- The download's thread: probe, parts, join ----

class Run {
 public:
  explicit Run(std::shared_ptr<detail::LargeDownload> d) : d_(std::move(d)) {}

  // An exception that left a thread's function would terminate the program, so it ends here as a
  // failure. After a stop it is dropped, because no result is expected any more.
  void operator()() {
    try {
      Go();
    } catch (const std::exception& e) {
      if (!d_->group->IsCancelled()) d_->Fail(DownLoadException::DefaultException, e.what());
    } catch (...) {
      if (!d_->group->IsCancelled()) d_->Fail(DownLoadException::DefaultException, "Unknown error");
    }
  }

 private:
  bool Stopped() const { return d_->group->IsCancelled(); }

  void Go() {
    if (!d_->init_error.empty())
      return d_->Fail(DownLoadException::DefaultException, d_->init_error);
    // A URL that ends in a slash has no file name and fails without a text.
    if (d_->file_name.empty()) return d_->Fail(DownLoadException::DefaultException, std::nullopt);
    if (!IsSafeFileName(d_->file_name))
      return d_->Fail(DownLoadException::DefaultException,
                      "The URL's file name would leave the download folder: " + d_->file_name);
    const fs::Path& target = d_->target;
    // An existing target can settle the download without a request: at once when no MD5 was given,
    // otherwise when its MD5 matches. On a mismatch it is deleted and the download goes on as if
    // it had not been there.
    if (fs::FileExists(target)) {
      d_->SetState(FileDownloadState::STATE_POSTPROCESSING);
      if (d_->md5.empty()) return d_->SetState(FileDownloadState::STATE_OK);
      auto real = FileMd5(target, d_->group.get());
      if (!real) return;
      if (*real == d_->md5) return d_->SetState(FileDownloadState::STATE_OK);
      // Stores the text but leaves the state alone, since this is not the end of the download. A
      // later failure overwrites it.
      d_->SetFailureText(DownLoadException::DefaultException, Mismatch(*real, d_->md5));
      fs::DeleteFile(target);
    }
    d_->SetState(FileDownloadState::STATE_LOADING);
    auto length = Probe();
    // When there is no length, Probe has already reported the failure, or the download was
    // stopped.
    if (!length || Stopped()) return;
    // The total has to be set before the first job is queued, because LargeFileHandler compares it
    // with the total in each Content-Range.
    d_->parts->SetTotalLen(*length);
    QueueParts(*length);
    if (!WaitForParts()) return;
    Join();
  }

  std::optional<std::int64_t> Probe() {
    http::Request request;
    request.url = d_->url;
    request.headers = {{"Referer", d_->url}, {"Content-Type", "application/octet-stream"}};
    request.headers_timeout = d_->settings.large_headers_timeout;
    request.stall_timeout = d_->settings.large_stall_timeout;
    request.cancel = d_->group->Token();
    bool headers = false;
    int status = 0;
    std::optional<std::uint64_t> length;
    // The probe reads no body: the transfer ends at the headers.
    request.on_headers = [&](const http::Response& r) {
      headers = true;
      status = r.status;
      length = r.content_length;
      return false;
    };
    http::Response response = http::Get(request);
    if (Stopped()) return std::nullopt;
    // The callback breaks the transfer off on purpose, so success is told by whether headers
    // arrived and not by the response's error.
    if (!headers) {
      d_->Fail(DownLoadException::DefaultException, response.error_text);
      return std::nullopt;
    }
    if (status != 200) {
      d_->Fail(DownLoadException::DefaultException, StatusText(status));
      return std::nullopt;
    }
    // The part arithmetic uses signed 64-bit numbers, so a larger length is refused like a missing
    // one.
    if (!length || *length > static_cast<std::uint64_t>(INT64_MAX)) {
      d_->Fail(DownLoadException::DefaultException, "获取文件长度失败");
      return std::nullopt;
    }
    return static_cast<std::int64_t>(*length);
  }

  // Part files are kept only when they were started for this length.
  void QueueParts(std::int64_t length) {
    const int n = d_->parts->Count();
    fs::Path length_path = WithSuffix(d_->target, kLengthSuffix);
    std::optional<std::int64_t> recorded;
    if (fs::FileExists(length_path))
      recorded = ParseNonNegative(host::text::Trim(fs::ReadAllText(length_path)));
    // A missing or unreadable record also counts as different. The old parts are deleted before
    // the new length is written: in the other order, an interruption in between would leave old
    // bytes marked as belonging to the new length.
    if (recorded != length) {
      for (int i = 0; i < n; ++i) fs::DeleteFile(PartPath(d_->target, i));
      fs::WriteAtomic(length_path, std::to_string(length));
    }
    // The last part takes the remainder. A length of 10 in 3 parts gives a part size of 3 and the
    // ranges 0-2, 3-5 and 6-9.
    const std::int64_t part_size = length / n;
    for (int i = 0; i < n; ++i) {
      std::int64_t begin = i * part_size;
      std::int64_t size = part_size + (i == n - 1 ? length % n : 0);
      auto part = std::make_shared<LargeFileInfoBean>(d_->target, i, begin, size);
      // Registered even when it needs no job, because allLoaded treats an empty slot as not loaded
      // and the wait would not end.
      d_->parts->addLargeFileBean(i, part);
      if (!part->canDownload() || Stopped()) continue;
      // The end passed to the job is inclusive, hence the -1: a part that begins at 3 with size 3
      // ends at 5.
      auto job = std::make_shared<LargeDownloadBean>(d_->url, part->RealBeginPos(),
                                                     begin + size - 1, part, d_, d_->group);
      d_->workers[static_cast<std::size_t>(i) % d_->workers.size()]->addDownloadBean(job, true);
    }
  }

  // True once every part is complete; false on a part failure or a stop.
  bool WaitForParts() {
    // Without this, a stop would not wake the wait below. It comes before the lock because Notify
    // takes the same mutex, and being declared first it is also released after the lock.
    auto registration = d_->group->Token().Register([d = d_.get()] { d->Notify(); });
    std::unique_lock lock(d_->mutex);
    for (;;) {
      // A failed part needs no Fail here. Its job has stored the text, and CallUpdate notices the
      // part itself while the state is still STATE_LOADING.
      if (Stopped() || d_->parts->downLoadErr()) return false;
      if (d_->parts->allLoaded()) return true;
      d_->changed.wait(lock);
    }
  }

  void Join() {
    d_->SetState(FileDownloadState::STATE_POSTPROCESSING);
    const fs::Path& target = d_->target;
    // The bytes are gathered under a separate name, so the target's name goes only to a file that
    // is complete and has passed the check.
    fs::Path temp = WithSuffix(target, kJoinSuffix);
    // Stays empty when no MD5 was given and then equals the empty expected value, so one
    // comparison below covers both cases.
    std::string real;
    try {
      // A leftover from an interrupted join would stand in the way of the exclusive creation.
      fs::DeleteFile(temp);
      fs::File out = fs::File::CreateExclusive(temp);
      auto digest = host::crypto::Digest::Md5();
      std::vector<std::uint8_t> buffer(LargeFileDownloadHandler::kReadSize);
      for (int i = 0; i < d_->parts->Count(); ++i) {
        auto part = d_->parts->Get(i);
        // Such a part may have no file. A length of 2 in 3 parts gives the sizes 0, 0 and 2.
        if (part->Size() == 0) continue;
        fs::FileStream in(part->FilePath());
        for (std::int64_t left = part->Size(); left > 0;) {
          if (Stopped()) {
            out.Close();
            fs::DeleteFile(temp);
            return;
          }
          // Never asks for more than the part still owes, so the joined file gets exactly Size()
          // bytes from each part.
          std::size_t want = static_cast<std::size_t>(
              std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
          std::size_t got = in.Read(std::span(buffer.data(), want));
          if (got == 0)
            throw host::IOException("A part file is shorter than its part: " +
                                    part->FilePath().string());
          std::span<const std::uint8_t> bytes(buffer.data(), got);
          out.Write(bytes);
          if (!d_->md5.empty()) digest.Update(bytes);
          left -= static_cast<std::int64_t>(got);
        }
      }
      // The contents are flushed before the file gets its final name and the directory after it,
      // so a power loss should not leave the target's name on unfinished data.
      out.FlushToDevice();
      out.Close();
      if (!d_->md5.empty()) {
        std::array<std::uint8_t, host::crypto::kMd5Size> md5{};
        digest.Final(md5);
        real = HexLower(md5);
      }
      if (real == d_->md5) {
        // Go returned early or deleted the target if it was there, but one may have appeared while
        // the parts were loading.
        if (fs::FileExists(target))
          fs::Replace(temp, target);
        else
          fs::Move(temp, target);
        fs::FlushDirectory(target.has_parent_path() ? target.parent_path() : fs::Path("."));
      }
    } catch (...) {
      // A failed clean-up must not take the place of the exception that is rethrown below and
      // reported by operator().
      try {
        fs::DeleteFile(temp);
      } catch (...) {
      }
      throw;  // the parts stay: they are whole, and a later download joins them again
    }
    // Joined: the parts have served, whatever the check said.
    for (int i = 0; i < d_->parts->Count(); ++i) d_->parts->Get(i)->remove();
    fs::DeleteFile(WithSuffix(target, kLengthSuffix));
    // The parts and the length record are already gone here, so a new download of the file starts
    // from the first byte.
    if (real != d_->md5) {
      fs::DeleteFile(temp);
      return d_->Fail(DownLoadException::MD5InconsistentException, Mismatch(real, d_->md5));
    }
    // Comes last, because CallUpdate runs the success callback as soon as it sees this state, and
    // by then the file has to be in place.
    d_->SetState(FileDownloadState::STATE_OK);
  }

  std::shared_ptr<detail::LargeDownload> d_;
};

// ---- One part job's attempt ----

struct Attempt {
  // Bytes that reached the part file in this attempt. More than zero counts as progress and
  // restarts the count of failures.
  std::int64_t written = 0;
  bool fatal = false;  // the server cannot serve ranges: no retry helps
  // Empty means that the reply was taken completely.
  std::string error;
};

}  // namespace

// ---- LargeFileInfoBean ----

LargeFileInfoBean::LargeFileInfoBean(const fs::Path& target, int index, std::int64_t begin,
                                     std::int64_t size)
    : save_path_(PartPath(target, index)), begin_(begin), size_(size) {
  std::int64_t have = 0;
  // The length of a part file from an earlier run tells how much is already done. One longer than
  // the part cannot belong to it and is discarded.
  if (fs::FileExists(save_path_)) {
    have = static_cast<std::int64_t>(fs::FileSize(save_path_));
    if (have > size_) {
      fs::DeleteFile(save_path_);
      have = 0;
    }
  }
  file_len_.store(have, std::memory_order_relaxed);
  // Also holds for a part of size 0, which is complete without a request.
  if (have >= size_) state_.store(LargeFileState::SUC, std::memory_order_release);
}

void LargeFileInfoBean::writeLargeFile(std::span<const std::uint8_t> bytes) {
  state_.store(LargeFileState::LOADING, std::memory_order_release);
  // Opened by the first write, and again by the first one after CloseFile, so a job that receives
  // nothing does not open the file.
  if (!file_stream_) file_stream_.emplace(fs::File::OpenForWrite(save_path_));
  // At the counted length: a write that failed half-way is overwritten, never appended to.
  file_stream_->Seek(static_cast<std::uint64_t>(FileLen()));
  file_stream_->Write(bytes);
  // Counted after the write has returned. If it throws, the count still names the last good
  // length, and the next write starts there.
  file_len_.fetch_add(static_cast<std::int64_t>(bytes.size()), std::memory_order_relaxed);
}

void LargeFileInfoBean::onDownLoadOver() {
  if (file_stream_) {
    // Closed explicitly so that an error can surface before the part turns to SUC.
    // LargeFileHandler catches it and fails the part instead.
    file_stream_->Close();
    file_stream_.reset();
  }
  state_.store(LargeFileState::SUC, std::memory_order_release);
}

void LargeFileInfoBean::onDownLoadErr() {
  CloseFile();
  state_.store(LargeFileState::ERR, std::memory_order_release);
}

void LargeFileInfoBean::CloseFile() noexcept { file_stream_.reset(); }

void LargeFileInfoBean::remove() { fs::DeleteFile(save_path_); }

// ---- LargeFileInfoBeans ----

void LargeFileInfoBeans::addLargeFileBean(int index, std::shared_ptr<LargeFileInfoBean> bean) {
  // The download's thread fills the slots while the owner's side may be asking for progress, so
  // access goes through the mutex. An index out of range is ignored here and gives null in Get.
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= large_file_info_beans_.size()) return;
  large_file_info_beans_[static_cast<std::size_t>(index)] = std::move(bean);
}

std::shared_ptr<LargeFileInfoBean> LargeFileInfoBeans::Get(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= large_file_info_beans_.size()) return {};
  return large_file_info_beans_[static_cast<std::size_t>(index)];
}

std::int64_t LargeFileInfoBeans::getLoadedLen() const {
  std::lock_guard lock(mutex_);
  std::int64_t len = 0;
  for (const auto& bean : large_file_info_beans_)
    if (bean) len += bean->FileLen();
  return len;
}

float LargeFileInfoBeans::getDownLoadProgress() const {
  std::int64_t total = TotalLen();
  // Without a positive length, as with an empty file, there is no ratio to give.
  if (total <= 0) return 0.0f;
  return static_cast<float>(getLoadedLen()) / static_cast<float>(total);
}

bool LargeFileInfoBeans::allLoaded() const {
  std::lock_guard lock(mutex_);
  // An empty slot counts as not loaded, so the answer cannot turn true while parts are still being
  // added.
  return std::all_of(large_file_info_beans_.begin(), large_file_info_beans_.end(),
                     [](const auto& bean) { return bean && !bean->NoSuc(); });
}

bool LargeFileInfoBeans::downLoadErr() const {
  std::lock_guard lock(mutex_);
  return std::any_of(large_file_info_beans_.begin(), large_file_info_beans_.end(),
                     [](const auto& bean) { return bean && bean->HasErr(); });
}

// ---- LargeDownloadBean ----

LargeDownloadBean::LargeDownloadBean(std::string url, std::int64_t from, std::int64_t to,
                                     std::shared_ptr<LargeFileInfoBean> part,
                                     std::shared_ptr<detail::LargeDownload> download,
                                     std::shared_ptr<JobGroup> group)
    : DownloadBean(
          std::move(url), [p = part.get()] { p->onDownLoadOver(); },
          [p = part.get()] { p->onDownLoadErr(); },
          [p = part.get()](std::span<const std::uint8_t> bytes) { p->writeLargeFile(bytes); },
          DownType::LARGEFILE,
          [p = part.get()](std::int64_t speed) { p->onDownLoadChanged(speed); }, std::move(group)),
      from_(from),
      to_(to),
      part_(std::move(part)),
      download_(std::move(download)) {}

const std::string& LargeDownloadBean::MD5() const {
  // The MD5 covers the whole file and is checked by Join after the parts have been put together.
  throw host::NotImplementedException("A ranged part job carries no MD5.");
}

// ---- LargeFileDownloadHandler ----

LargeFileDownloadHandler::LargeFileDownloadHandler(std::vector<ThreadBean*> threadBeans,
                                                   DownloadSettings settings)
    : thread_beans_(std::move(threadBeans)), settings_(settings) {}

LargeFileDownloadHandler::~LargeFileDownloadHandler() { Dispose(); }

// Splits at the last slash first and decodes afterwards: my%20pkg.zip gives "my pkg.zip". An
// escaped slash therefore stays in the name, where IsSafeFileName refuses it.
std::string LargeFileDownloadHandler::FileNameOf(std::string_view url) {
  auto slash = url.rfind('/');
  std::string_view raw = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::string name;
  name.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int hi = -1, lo = -1;
    // Both digits have to be present and valid. Otherwise the percent sign is copied as it is, as
    // in "%zz" or a trailing "%4".
    if (raw[i] == '%' && i + 2 < raw.size() && (hi = HexValue(raw[i + 1])) >= 0 &&
        (lo = HexValue(raw[i + 2])) >= 0) {
      name += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    } else {
      name += raw[i];
    }
  }
  return name;
}

// These names end up in the failure texts through StatusText. A number without a name here is
// returned as digits, so 599 gives "599".
std::string LargeFileDownloadHandler::StatusName(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "SwitchingProtocols";
    case 102:
      return "Processing";
    case 103:
      return "EarlyHints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "NonAuthoritativeInformation";
    case 204:
      return "NoContent";
    case 205:
      return "ResetContent";
    case 206:
      return "PartialContent";
    case 207:
      return "MultiStatus";
    case 208:
      return "AlreadyReported";
    case 226:
      return "IMUsed";
    case 300:
      return "MultipleChoices";
    case 301:
      return "MovedPermanently";
    case 302:
      return "Found";
    case 303:
      return "SeeOther";
    case 304:
      return "NotModified";
    case 305:
      return "UseProxy";
    case 306:
      return "Unused";
    case 307:
      return "TemporaryRedirect";
    case 308:
      return "PermanentRedirect";
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 402:
      return "PaymentRequired";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 406:
      return "NotAcceptable";
    case 407:
      return "ProxyAuthenticationRequired";
    case 408:
      return "RequestTimeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "LengthRequired";
    case 412:
      return "PreconditionFailed";
    case 413:
      return "RequestEntityTooLarge";
    case 414:
      return "RequestUriTooLong";
    case 415:
      return "UnsupportedMediaType";
    case 416:
      return "RequestedRangeNotSatisfiable";
    case 417:
      return "ExpectationFailed";
    case 421:
      return "MisdirectedRequest";
    case 422:
      return "UnprocessableEntity";
    case 423:
      return "Locked";
    case 424:
      return "FailedDependency";
    case 426:
      return "UpgradeRequired";
    case 428:
      return "PreconditionRequired";
    case 429:
      return "TooManyRequests";
    case 431:
      return "RequestHeaderFieldsTooLarge";
    case 451:
      return "UnavailableForLegalReasons";
    case 500:
      return "InternalServerError";
    case 501:
      return "NotImplemented";
    case 502:
      return "BadGateway";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "GatewayTimeout";
    case 505:
      return "HttpVersionNotSupported";
    case 506:
      return "VariantAlsoNegotiates";
    case 507:
      return "InsufficientStorage";
    case 508:
      return "LoopDetected";
    case 510:
      return "NotExtended";
    case 511:
      return "NetworkAuthenticationRequired";
    default:
      return std::to_string(status);
  }
}

void LargeFileDownloadHandler::Init(std::string_view pRootLocalDir, std::string_view pRemoteUrl,
                                    std::string_view md5) {
  // An earlier download is stopped and its thread joined first, so the two cannot work on the same
  // files.
  Dispose();
  auto d = std::make_shared<detail::LargeDownload>();
  d->url = std::string(pRemoteUrl);
  d->root = fs::Path(std::string(pRootLocalDir));
  // The computed digests are in lower case and are compared exactly, so the expected one is
  // brought to the same form.
  d->md5 = host::text::AsciiLower(md5);
  d->file_name = FileNameOf(pRemoteUrl);
  d->target = d->root / d->file_name;
  d->settings = settings_;
  d->workers = thread_beans_;
  d->parts =
      std::make_unique<LargeFileInfoBeans>(static_cast<int>(thread_beans_.size()), d->target);
  try {
    if (!d->root.empty() && !fs::DirectoryExists(d->root)) fs::CreateDirectories(d->root);
  } catch (const std::exception& e) {
    d->init_error = e.what();  // reported through the pump once the download begins
  }
  // One part is planned for each worker, so stopping here also keeps QueueParts from dividing by
  // zero.
  if (thread_beans_.empty()) d->init_error = "No download workers";
  download_ = std::move(d);
}

void LargeFileDownloadHandler::BeginLoadLargeFile(OnDownLoadError onDownLoadFail,
                                                  OnDownloadEnd onDownloadEnds) {
  if (!download_) throw host::InvalidOperationException("BeginLoadLargeFile before Init.");
  // One start for each Init: assigning to a std::thread that is still joinable would terminate the
  // program.
  if (download_->thread.joinable())
    throw host::InvalidOperationException("The large-file download has already begun.");
  // The callbacks stay in the handler and not in the shared LargeDownload, so the download's
  // thread has no access to them.
  on_down_load_fail_ = std::move(onDownLoadFail);
  on_download_ends_ = std::move(onDownloadEnds);
  download_->SetState(FileDownloadState::STATE_NONE);
  download_->thread = std::thread(Run(download_));
}

void LargeFileDownloadHandler::LargeFileHandler(const std::shared_ptr<DownloadBean>& job,
                                                int /*index*/) {
  // A job of another kind is ignored.
  auto* bean = dynamic_cast<LargeDownloadBean*>(job.get());
  if (!bean) return;
  // A job whose scope cannot be entered ends before it touches its part.
  JobGroup::Scope scope(bean->Group());
  if (!scope) return;
  detail::LargeDownload& d = *bean->Download();
  JobGroup& group = *bean->Group();
  // The part file closes however the job ends; a stopped part keeps its bytes for the next
  // download of the file.
  struct CloseOnExit {
    LargeFileInfoBean& part;
    ~CloseOnExit() { part.CloseFile(); }
  } close_on_exit{*bean->Part()};
  // The text is stored before the part turns to ERR, because CallUpdate reads the text as soon as
  // it sees such a part. Notify then wakes the waiting thread.
  auto fail = [&](std::string text) {
    d.SetFailureText(DownLoadException::DefaultException, std::move(text));
    if (bean->OnDownLoadErr()) bean->OnDownLoadErr()();
    d.Notify();
  };

  const std::int64_t total = d.parts->TotalLen();
  int failures = 0;
  auto pause = settings_.part_retry_pause;
  std::vector<std::uint8_t> buffer;
  // flush moves From forward, so each round asks for just what is still missing, whether the last
  // one succeeded or broke off.
  while (bean->From() <= bean->To()) {
    if (group.IsCancelled()) break;
    const std::int64_t from = bean->From();
    const std::int64_t remaining = bean->To() - from + 1;
    // Both ends are inclusive. If MaxReadRange were 10, a job for 0-24 would ask for 0-9, 10-19
    // and 20-24.
    const std::int64_t end = remaining < MaxReadRange ? bean->To() : from + MaxReadRange - 1;
    const std::int64_t want = end - from + 1;

    Attempt attempt;
    // No larger than the range, so the last byte of a short range fills the buffer and is written
    // at once.
    buffer.resize(static_cast<std::size_t>(std::min(want, kReadSize)));
    std::size_t filled = 0;
    auto last_write = Clock::now();
    std::int64_t expected = want;  // bytes this reply may carry
    bool accepted = false;
    // One read: the collected bytes go to the part file, then the worker pauses 1 ms.
    auto flush = [&] {
      if (filled == 0) return;
      // The write comes before the counting. If it throws, From has not moved and agrees with the
      // length counted in the part, so the next attempt asks for the same bytes again.
      if (bean->WriteFunc()) bean->WriteFunc()(std::span(buffer.data(), filled));
      bean->Advance(static_cast<std::int64_t>(filled));
      attempt.written += static_cast<std::int64_t>(filled);
      filled = 0;
      last_write = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    http::Request request;
    request.url = bean->URL();
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.range =
        http::ByteRange{static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(end)};
    request.follow_redirects = true;
    request.headers_timeout = settings_.large_headers_timeout;
    request.stall_timeout = settings_.large_stall_timeout;
    request.cancel = group.Token();
    request.on_headers = [&](const http::Response& r) {
      if (r.status == 206) {
        auto range = r.FindHeader("Content-Range");
        auto parsed = range ? ParseContentRange(*range) : std::nullopt;
        // The reply has to begin exactly at from, because its bytes go to the part's current end.
        // It may stop early: asked for 0-99 and answered with 0-49, expected becomes 50 and the
        // next round starts at 50. A different total means the file is not the one that was
        // probed.
        if (!parsed || parsed->first != from || parsed->last > end || parsed->total != total) {
          attempt.error = "Content-Range " + std::string(range.value_or("(none)")) +
                          " does not answer bytes=" + std::to_string(from) + "-" +
                          std::to_string(end) + " of " + std::to_string(total);
          return false;
        }
        expected = parsed->last - parsed->first + 1;
        accepted = true;
        return true;
      }
      // A whole file that is exactly the range asked for is still that range.
      if (r.status == 200 && from == 0 && end == total - 1 &&
          r.content_length.value_or(static_cast<std::uint64_t>(total)) ==
              static_cast<std::uint64_t>(total)) {
        accepted = true;
        return true;
      }
      if (r.status == 200) {
        attempt.fatal = true;
        attempt.error = "The server ignored the byte range (status OK): " + d.url +
                        " cannot be downloaded in parts";
        return false;
      }
      attempt.error = StatusText(r.status);
      return false;
    };
    std::int64_t taken = 0;
    request.on_data = [&](std::span<const std::uint8_t> bytes) {
      std::size_t n = bytes.size();
      bool too_much = static_cast<std::int64_t>(n) > expected - taken;
      // The surplus is cut off, but the bytes that belong to the range are kept and written before
      // the error is set.
      if (too_much) n = static_cast<std::size_t>(expected - taken);
      taken += static_cast<std::int64_t>(n);
      for (std::size_t at = 0; at < n;) {
        std::size_t k = std::min(n - at, buffer.size() - filled);
        std::copy_n(bytes.data() + at, k, buffer.data() + filled);
        filled += k;
        at += k;
        if (filled == buffer.size()) flush();
      }
      // A slow reply may take long to fill the buffer. This writes out what has gathered once the
      // interval has passed, so less is lost when the transfer breaks off.
      if (filled > 0 && Clock::now() - last_write >= kReadFlushInterval) flush();
      if (too_much) {
        attempt.error = "The server sent more than the range bytes=" + std::to_string(from) + "-" +
                        std::to_string(end);
        return false;
      }
      return true;
    };

    try {
      http::Response response = http::Get(request);
      // Writes the rest of the buffer even when the transfer ended in an error, so that a retry
      // begins after it.
      if (accepted) flush();
      // A text set by the callbacks says why they ended the transfer, so it is not replaced by the
      // transfer's own error.
      if (attempt.error.empty() && response.error != http::TransferError::None)
        attempt.error = response.error_text;
      if (attempt.error.empty() && taken < expected)
        attempt.error = "The reply ended " + std::to_string(expected - taken) + " bytes short";
    } catch (const std::exception& e) {
      // A write failed (the disk is full, the file went away): what was written stays counted.
      attempt.error = e.what();
    }
    if (group.IsCancelled()) break;
    // Progress restarts the count, but an error after it still counts as one. With a limit of 4,
    // an attempt that wrote something and broke off leaves failures at 1, and three more without a
    // byte end the job.
    if (attempt.error.empty() || attempt.written > 0) {
      failures = 0;
      pause = settings_.part_retry_pause;
      if (attempt.error.empty()) continue;
    }
    if (attempt.fatal || ++failures >= settings_.part_attempts) return fail(attempt.error);
    // Waits only when nothing arrived, doubling each time: pauses of p, 2p and 4p before a fourth
    // empty attempt. A pause that returns false ends the job without a report.
    if (attempt.written == 0) {
      if (!group.Pause(pause)) return;
      pause *= 2;
    }
  }
  // A stopped job marks its part neither as complete nor as failed.
  if (group.IsCancelled()) return;
  try {
    if (bean->OnDownLoadOver()) bean->OnDownLoadOver()();
  } catch (const std::exception& e) {
    return fail(e.what());  // closing the part file failed: its bytes may not all be there
  }
  // The part is already SUC at this point, so the waiting thread finds it when it checks again.
  d.Notify();
}

void LargeFileDownloadHandler::CallUpdate() {
  if (!download_) return;
  detail::LargeDownload& d = *download_;
  FileDownloadState state = d.state.load(std::memory_order_acquire);
  if (state == FileDownloadState::STATE_FAILED ||
      (state == FileDownloadState::STATE_LOADING && d.parts->downLoadErr())) {
    auto [kind, desc] = d.Failure();
    // Dispose clears the callbacks and releases the download, so the callback and the failure are
    // taken out first and d must not be used afterwards. Disposing before the call lets the
    // callback start the next download on this handler.
    OnDownLoadError callback = std::move(on_down_load_fail_);
    Dispose();
    if (callback) {
      try {
        callback(kind, std::move(desc));
      } catch (...) {
        // An exception from the callback is logged and does not reach the owner's update loop.
        host::log::Exception(std::current_exception());
      }
    }
  } else if (state == FileDownloadState::STATE_OK) {
    OnDownloadEnd callback = std::move(on_download_ends_);
    // As in the failure case, State() is already STATE_NONE when the callback runs.
    Dispose();
    if (callback) {
      try {
        callback();
      } catch (...) {
        host::log::Exception(std::current_exception());
      }
    }
  }
}

FileDownloadState LargeFileDownloadHandler::State() const noexcept {
  return download_ ? download_->state.load(std::memory_order_acquire)
                   : FileDownloadState::STATE_NONE;
}

std::int64_t LargeFileDownloadHandler::getDownloadLen() const {
  // Gives 0 outside the loading phase, whereas getProgress keeps reporting while the parts are
  // being joined.
  if (State() != FileDownloadState::STATE_LOADING) return 0;
  return download_->parts->getLoadedLen();
}

float LargeFileDownloadHandler::getProgress() const {
  return download_ ? download_->parts->getDownLoadProgress() : 0.0f;
}

bool LargeFileDownloadHandler::FileCheck(const fs::Path& filePath) {
  if (filePath.empty()) return false;
  if (!download_ || download_->md5.empty()) return true;
  auto real = FileMd5(filePath, nullptr);
  // FileMd5 returns nothing only for a stopped group, and none is passed here, so there is a value
  // to read.
  if (*real == download_->md5) return true;
  download_->SetFailureText(download_->kind, Mismatch(*real, download_->md5));
  return false;
}

void LargeFileDownloadHandler::Dispose() {
  // Dropped first, so a disposed download reports neither success nor failure.
  on_down_load_fail_ = nullptr;
  on_download_ends_ = nullptr;
  if (!download_) return;
  // The order matters. Without the cancellation the join would wait for the whole download, and
  // without the join, releasing the download could destroy a thread that is still joinable.
  download_->group->CancelAndWait();
  if (download_->thread.joinable()) download_->thread.join();
  download_.reset();
}

}  // namespace corvane::update::download
