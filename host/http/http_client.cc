/*
 * Runs HTTP, HTTPS and file transfers through libcurl, blocking the calling thread until each one
 * ends. Get rejects malformed headers, passes jar URLs to GetJar, and gives other requests to a
 * Transfer, which waits for a per-host slot, sets up an easy handle and drives it on the thread's
 * own multi handle. While it is driven, libcurl calls back into the same Transfer with header
 * lines and body bytes, which fill the Response or go to the request's callbacks. Transfer
 * failures are recorded in the Response, and the first one recorded wins. Slot counts, name
 * lookups and TLS sessions are shared by all threads behind mutexes, while connections stay with
 * their thread.
 */
#include "host/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "host/errors.h"
#include "host/http/jar_url.h"
#include "host/http/url.h"
#include "host/text.h"

namespace corvane::host::http {

using Clock = std::chrono::steady_clock;

// A value outside the listed enumerators falls past the switch and gives "?", so the result is
// never null.
const char* TransferErrorName(TransferError error) noexcept {
  switch (error) {
    case TransferError::None:
      return "None";
    case TransferError::Connection:
      return "Connection";
    case TransferError::Timeout:
      return "Timeout";
    case TransferError::Cancelled:
      return "Cancelled";
    case TransferError::Aborted:
      return "Aborted";
    case TransferError::BodyTooLarge:
      return "BodyTooLarge";
  }
  return "?";
}

// The first match wins when a header is repeated. The view points into this response's own
// strings, so it is valid only while headers is left unchanged.
std::optional<std::string_view> Response::FindHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (text::EqualsIgnoreAsciiCase(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

namespace {

void InitCurlOnce() {
  // Initialisation of a function-local static is thread-safe, so racing first calls run
  // curl_global_init once and the others wait for it to finish.
  static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)ready;
}

// Number of the libcurl option that Configure treats as refused; 0 matches none of the options set
// there.
std::atomic<long> g_refused_option{0};

// ---- The process's shared cache of name lookups and TLS sessions ----
// Connections are not shared across threads (libcurl does not support that); each thread's multi
// handle keeps its own idle connections instead.

struct Share {
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data, so a thread using the name cache does not block one using
  // TLS sessions.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  // libcurl calls this pair around each use of shared data, with the Share passed as USERDATA. The
  // requested access kind is ignored: readers lock exclusively too. The range check keeps the
  // index inside locks.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<Share*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) noexcept {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<Share*>(self)->locks[data].unlock();
  }
};

// Null when libcurl could not make one: transfers then run without sharing.
CURLSH* SharedHandle() {
  // Never destroyed: transfers on workers may still use it while the process exits.
  static Share& share = *[] {
    auto* s = new Share;
    CURLSH* h = curl_share_init();
    // The lock functions and their user data go in before any data is marked as shared. The chain
    // stops at the first refusal, which leads to the cleanup branch.
    if (h && curl_share_setopt(h, CURLSHOPT_LOCKFUNC, &Share::Lock) == CURLSHE_OK &&
        curl_share_setopt(h, CURLSHOPT_UNLOCKFUNC, &Share::Unlock) == CURLSHE_OK &&
        curl_share_setopt(h, CURLSHOPT_USERDATA, s) == CURLSHE_OK &&
        curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK) {
      s->handle = h;
    } else if (h) {
      // Only the libcurl handle is freed; the Share stays with a null handle, and the setup is not
      // tried again in this process.
      curl_share_cleanup(h);
    }
    return s;
  }();
  return share.handle;
}

// ---- Per-host connection slots, shared by every transfer of the process ----

class HostSlots {
 public:
  static HostSlots& Get() {
    // Never destroyed: a transfer still running while the process exits finds it whole.
    static HostSlots& slots = *new HostSlots;
    return slots;
  }

  // Zero or a negative limit means unlimited. Waiters are woken to test the new limit, but slots
  // already held are not taken back, so after lowering it from 4 to 2 a host may keep 4 until
  // transfers end.
  void SetLimit(int limit) {
    std::lock_guard lock(mutex_);
    limit_ = std::max(limit, 0);
    changed_.notify_all();
  }
  int Limit() {
    std::lock_guard lock(mutex_);
    return limit_;
  }

  // Waits for a free slot; Timeout or Cancelled when the wait ends otherwise.
  TransferError Acquire(const std::string& key, std::optional<Clock::time_point> deadline,
                        const tasks::CancellationToken& cancel) {
    // Set by the source's waker, which runs under the source's lock and then takes ours; asking
    // the source itself while holding ours would take the two locks in the opposite order.
    bool cancelled = false;
    // Registered before mutex_ is taken, because the waker locks it too. On return the lock is
    // released first, then the registration goes, and last the flag that the waker writes to.
    auto registration = cancel.Register([this, &cancelled] {
      std::lock_guard lock(mutex_);
      cancelled = true;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // Tested again after every wake, since a wake may concern another host or a changed limit.
    // With limit 2 and 2 in use the caller waits; one release makes it 1 and lets it through. A
    // free slot is granted even if cancellation was signalled, and Pump then notices the
    // cancellation.
    while (limit_ > 0 && in_use_[key] >= limit_) {
      if (cancelled) return TransferError::Cancelled;
      if (deadline) {
        if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout &&
            Clock::now() >= *deadline)
          return TransferError::Timeout;
      } else {
        changed_.wait(lock);
      }
    }
    // Counted even when there is no limit, so that a limit set later takes running transfers into
    // account.
    ++in_use_[key];
    return TransferError::None;
  }

  void Release(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Dropping the entry at zero keeps the map from growing with every host ever contacted.
    if (--in_use_[key] <= 0) in_use_.erase(key);
    // Waiters for all hosts share one condition variable, so waking a single one could pick a
    // thread waiting for another host and leave the right one asleep.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int limit_ = 0;
  std::map<std::string, int> in_use_;
};

// Empty for URLs without a host (file URLs): those take no slot.
std::string SlotKey(std::string_view url) {
  // Path and query are left out, so all URLs with the same scheme, host and port compete for the
  // same slots, while http and https to one host are counted apart.
  auto parsed = ParseAbsoluteUrl(url);
  if (!parsed || parsed->host.empty()) return {};
  return parsed->scheme + "://" + parsed->host + ":" + std::to_string(parsed->port);
}

// Ties a slot to a scope, so early returns and exceptions give it back too. Copying is disabled
// because two leases would release the same slot twice.
class SlotLease {
 public:
  explicit SlotLease(std::string key) : key_(std::move(key)) {}
  ~SlotLease() {
    if (held_) HostSlots::Get().Release(key_);
  }
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  TransferError Acquire(std::optional<Clock::time_point> deadline,
                        const tasks::CancellationToken& cancel) {
    // Success without a slot: held_ stays false, so the destructor releases nothing.
    if (key_.empty()) return TransferError::None;
    TransferError error = HostSlots::Get().Acquire(key_, deadline, cancel);
    held_ = error == TransferError::None;
    return error;
  }

 private:
  std::string key_;
  bool held_ = false;
};

// ---- One transfer ----

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// This thread's multi handle: its connection cache lets the thread's next transfer to the same
// host reuse the connection. Null when libcurl could not make one.
CURLM* ThreadMulti() {
  // Created on the thread's first transfer and cleaned up when the thread ends. Callers borrow the
  // pointer and must not free it or hand it to another thread.
  thread_local std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  return multi.get();
}

bool HasLineBreak(std::string_view text) {
  // The explicit length 3 brings the NUL into the searched set. A NUL matters because header lines
  // reach libcurl as C strings and would be cut off there.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::optional<Clock::time_point> Deadline(Clock::time_point start, std::chrono::milliseconds ms) {
  // Zero or a negative duration means no time limit, shown as an empty deadline.
  if (ms.count() <= 0) return std::nullopt;
  return start + ms;
}

std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Serves a single request: its flags are never reset. It keeps references to the request and
// response, and libcurl holds its address, so all three must stay in place until Run returns.
class Transfer {
 public:
  Transfer(const Request& request, Response& response) : request_(request), response_(response) {}

  void Run() {
    // Time starts before the wait for a slot. With a headers timeout of 5000 ms, 2000 ms spent
    // waiting leaves 3000 ms for the response headers.
    start_ = Clock::now();
    total_deadline_ = Deadline(start_, request_.total_timeout);
    headers_deadline_ = Earlier(Deadline(start_, request_.headers_timeout), total_deadline_);

    // Declared before the easy handle, so it is destroyed after it: the slot is freed only once
    // the handle has been cleaned up.
    SlotLease lease(SlotKey(request_.url));
    if (TransferError error = lease.Acquire(headers_deadline_, request_.cancel);
        error != TransferError::None)
      return Fail(error, error == TransferError::Timeout ? "Timed out waiting for a connection slot"
                                                         : "Request cancelled");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    CURLM* multi = ThreadMulti();
    if (!easy || !multi) return Fail(TransferError::Connection, "Out of memory");
    easy_ = easy.get();
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& h : request_.headers) {
      // In libcurl's header syntax "Name:" with nothing after it removes a header, while "Name;"
      // sends it with an empty value.
      std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return Fail(TransferError::Connection, "Out of memory");
      (void)headers.release();
      // Append returns the head of the list, so from the second header on next is the node already
      // owned. Without the release before it, reset would free the list just extended.
      headers.reset(next);
    }
    if (!Configure(headers.get())) return;

    if (curl_multi_add_handle(multi, easy_) != CURLM_OK)
      return Fail(TransferError::Connection, "Out of memory");
    CURLcode result = Pump(multi);
    // Must come before the rethrow and every later exit: the multi handle outlives this call and
    // must not keep an easy handle that is about to be cleaned up.
    curl_multi_remove_handle(multi, easy_);
    // An exception stored while libcurl was running reaches the caller here, in place of a
    // Response.
    if (callback_error_) std::rethrow_exception(callback_error_);
    Finish(result);
  }

 private:
  // Fails the transfer when libcurl refuses any option: every one of them keeps it safe or
  // correct (protocols, verification, no proxy, where the body goes).
  bool Configure(curl_slist* headers) {
    CURL* e = easy_;
    // Remembers the first refused option and skips the rest, so one check at the end is enough.
    // curl_easy_setopt is variadic and converts nothing, so numbers must be passed as long, hence
    // 1L and the cast.
    auto set = [this, e](CURLoption option, auto value, const char* name) {
      if (refused_) return;
      if (g_refused_option.load(std::memory_order_relaxed) == static_cast<long>(option) ||
          curl_easy_setopt(e, option, value) != CURLE_OK)
        refused_ = name;
    };
    if (curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str()) != CURLE_OK) {
      Fail(TransferError::Connection, "URL rejected: malformed or unsupported");
      return false;
    }
    set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
    set(CURLOPT_ERRORBUFFER, error_buffer_, "ERRORBUFFER");
    set(CURLOPT_PROTOCOLS_STR, "http,https,file", "PROTOCOLS_STR");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "REDIR_PROTOCOLS_STR");
    set(CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER");
    set(CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST");
    // With this option left unset, libcurl looks for a proxy in environment variables such as
    // http_proxy.
    if (!request_.proxy_from_environment) set(CURLOPT_PROXY, "", "PROXY");
    set(CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L, "FOLLOWLOCATION");
    set(CURLOPT_MAXREDIRS, static_cast<long>(std::max(request_.max_redirects, 0)), "MAXREDIRS");
    // libcurl keeps the pointer without copying the list, so Run owns it until the transfer is
    // over.
    if (headers) set(CURLOPT_HTTPHEADER, headers, "HTTPHEADER");
    if (request_.range) {
      // Both ends are inclusive: first 100 and last 199 give "100-199", and without a last byte
      // "100-" asks for everything from there on.
      range_text_ = std::to_string(request_.range->first) + "-";
      if (request_.range->last) range_text_ += std::to_string(*request_.range->last);
      set(CURLOPT_RANGE, range_text_.c_str(), "RANGE");
    }
    set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeaderLine, "HEADERFUNCTION");
    set(CURLOPT_HEADERDATA, this, "HEADERDATA");
    set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody, "WRITEFUNCTION");
    set(CURLOPT_WRITEDATA, this, "WRITEDATA");
    // Sharing only saves time: a refusal here changes nothing that matters.
    if (CURLSH* share = SharedHandle()) curl_easy_setopt(e, CURLOPT_SHARE, share);
    if (refused_) {
      Fail(TransferError::Connection, std::string("libcurl refused the option ") + refused_);
      return false;
    }
    return true;
  }

  // Each round lets libcurl work, then looks for completion, a stop from a callback, cancellation
  // and deadlines, and sleeps only if none applies. CURLE_OK after a failure is harmless, because
  // Finish sees stopped_ and keeps the recorded error.
  CURLcode Pump(CURLM* multi) {
    // curl_multi_wakeup may be called from another thread. A wakeup sent just before the poll
    // makes that poll return at once, so a cancellation between check and sleep is not lost.
    auto registration = request_.cancel.Register([multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
        Fail(TransferError::Connection, curl_multi_strerror(mc));
        return CURLE_OK;
      }
      int queued = 0;
      // Read before cancellation and deadlines are checked, so a transfer that has completed keeps
      // its result even if its time ran out in the same round.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE) return msg->data.result;
      if (stopped_) return CURLE_OK;

      Clock::time_point now = Clock::now();
      if (request_.cancel.IsCancellationRequested()) {
        Fail(TransferError::Cancelled, "Request cancelled");
        return CURLE_OK;
      }
      // The total deadline applies throughout. The headers deadline counts until the final headers
      // are in; after that the stall limit takes over, measured from the last data received.
      std::optional<Clock::time_point> next = total_deadline_;
      if (!headers_done_) next = Earlier(next, headers_deadline_);
      if (headers_done_ && request_.stall_timeout.count() > 0)
        next = Earlier(next, last_data_ + request_.stall_timeout);
      if (next && now >= *next) {
        Fail(TransferError::Timeout, TimeoutText(now));
        return CURLE_OK;
      }
      int wait_ms = 1000;
      if (next) {
        // Rounded up so that 0.4 ms left becomes a 1 ms wait; rounding down would give 0 and spin
        // until the deadline. With 2500 ms left the clamp gives 1000 and the loop comes round
        // again.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  std::string TimeoutText(Clock::time_point now) const {
    auto ms = [](auto d) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // Tested in this order because the headers deadline is capped at the total one: when both have
    // passed, the total limit is reported.
    if (total_deadline_ && now >= *total_deadline_)
      return "Request timed out after " + ms(request_.total_timeout) + " ms";
    if (!headers_done_) return "No response within " + ms(request_.headers_timeout) + " ms";
    return "No data received for " + ms(request_.stall_timeout) + " ms";
  }

  // Later calls change nothing, so the libcurl write error that follows a refused body cannot
  // replace the real cause. stopped_ also makes the header and body callbacks refuse further data.
  void Fail(TransferError error, std::string text) {
    if (stopped_) return;
    stopped_ = true;
    response_.error = error;
    response_.error_text = std::move(text);
  }

  void Finish(CURLcode result) {
    // Filled in for failed transfers too. The string belongs to the easy handle, so it is copied
    // before the handle goes.
    if (char* url = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
      response_.effective_url = url;
    if (stopped_) return;
    if (result != CURLE_OK) {
      // The buffer holds libcurl's more detailed message, but it can be left empty; the general
      // text for the code then stands in.
      std::string text = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(result);
      Fail(result == CURLE_OPERATION_TIMEDOUT ? TransferError::Timeout : TransferError::Connection,
           std::move(text));
      return;
    }
    // File URLs and empty replies never pass a body byte or a header line.
    if (!headers_done_) FinishHeaders();
  }

  // Runs a callback of the request; an error it raises stops the transfer and is raised again.
  template <typename F>
  bool Guard(F&& f) {
    // A false result means the receiver wants no more: the transfer ends as Aborted with no
    // exception stored.
    try {
      if (f()) return true;
      Fail(TransferError::Aborted, "Request aborted by its receiver");
    } catch (...) {
      callback_error_ = std::current_exception();
      Fail(TransferError::Aborted, "Request aborted by an error");
    }
    return false;
  }

  // The final response's headers are complete: record status and length, tell the caller.
  bool FinishHeaders() {
    // Set before the callback runs. From here Pump uses the stall limit, whose clock starts on the
    // next line.
    headers_done_ = true;
    last_data_ = Clock::now();
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    response_.status = static_cast<int>(code);
    response_.headers = std::move(pending_headers_);
    response_.status_line = std::move(pending_status_line_);
    if (auto length = response_.FindHeader("Content-Length")) {
      std::uint64_t n = 0;
      std::string_view digits = text::Trim(*length);
      // Up to 19 digits always fit, as 9999999999999999999 is below 2^64. Anything else leaves the
      // length unset; the sums done on bad text are unsigned, so they wrap harmlessly and are
      // thrown away.
      bool valid = !digits.empty() && digits.size() <= 19;
      for (char c : digits) {
        valid = valid && c >= '0' && c <= '9';
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (valid) response_.content_length = n;
    } else if (curl_off_t n = -1;
               curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) == CURLE_OK &&
               n >= 0) {
      response_.content_length = static_cast<std::uint64_t>(n);
    }
    // Refuses an oversized body by its announced length, before any of it is stored. Body checks
    // again as the bytes arrive.
    if (response_.content_length && TooLarge(*response_.content_length)) return false;
    if (!request_.on_headers) return true;
    return Guard([&] { return request_.on_headers(response_); });
  }

  // Fails the transfer when a body of `size` bytes could not be kept in memory.
  bool TooLarge(std::uint64_t size) {
    const std::uint64_t max = request_.max_body_bytes;
    // Data handed to on_data is not kept, so no limit applies to it, and a limit of 0 means none.
    // With a limit of 1000, a size of 1000 passes and 1001 fails.
    if (request_.on_data || max == 0 || size <= max) return false;
    Fail(TransferError::BodyTooLarge,
         "The response body exceeds the limit of " + std::to_string(max) + " bytes");
    return true;
  }

  // libcurl is C: no exception may unwind through it. An error is stored, ends the transfer
  // (a short count is an error to libcurl) and is raised again once libcurl has returned.
  template <typename F>
  static size_t Shielded(void* self_ptr, size_t error_result, F&& f) noexcept {
    auto* self = static_cast<Transfer*>(self_ptr);
    try {
      return f(self);
    } catch (...) {
      if (!self->callback_error_) self->callback_error_ = std::current_exception();
      // The fields are set directly because Fail needs a std::string, and building one may throw;
      // an exception leaving this noexcept function would end the process.
      self->stopped_ = true;
      self->response_.error = TransferError::Aborted;
      return error_result;
    }
  }

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self_ptr) noexcept {
    return Shielded(self_ptr, 0,
                    [&](Transfer* self) { return self->HeaderLine(data, size, count); });
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self_ptr) noexcept {
    // A distinct error value is needed because libcurl may deliver an empty chunk, for which 0 is
    // the correct count.
    return Shielded(self_ptr, CURL_WRITEFUNC_ERROR,
                    [&](Transfer* self) { return self->Body(data, size, count); });
  }

  size_t HeaderLine(char* data, size_t size, size_t count) {
    Transfer* self = this;
    std::string_view line(data, size * count);
    if (self->stopped_) return 0;
    // A status line opens a new response, so headers collected from an earlier redirect or interim
    // response are dropped.
    if (text::StartsWith(line, "HTTP/")) {
      self->pending_headers_.clear();
      self->pending_status_line_ = text::TrimEnd(line);
      return line.size();
    }
    std::string_view trimmed = text::TrimEnd(line);
    if (!trimmed.empty()) {
      // Only the first colon splits the line, so a value such as "10:30" stays whole. A line
      // without a colon is accepted but not recorded.
      auto colon = trimmed.find(':');
      if (colon != std::string_view::npos)
        self->pending_headers_.push_back({std::string(text::Trim(trimmed.substr(0, colon))),
                                          std::string(text::Trim(trimmed.substr(colon + 1)))});
      return line.size();
    }
    // End of one response's headers: skip interim and followed redirect responses.
    long code = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
    bool has_location = std::any_of(
        self->pending_headers_.begin(), self->pending_headers_.end(),
        [](const Header& h) { return text::EqualsIgnoreAsciiCase(h.name, "Location"); });
    // A 302 with a Location is passed over when redirects are followed; a 304, or a 3xx without
    // Location, is final. Once max_redirects is used up, libcurl itself ends the transfer with an
    // error.
    bool followed =
        self->request_.follow_redirects && code >= 300 && code < 400 && code != 304 && has_location;
    // headers_done_ covers trailers after a chunked body: they arrive through this same callback
    // and must not run FinishHeaders twice.
    if ((code >= 100 && code < 200) || followed || self->headers_done_) return line.size();
    return self->FinishHeaders() ? line.size() : 0;
  }

  size_t Body(char* data, size_t size, size_t count) {
    Transfer* self = this;
    size_t n = size * count;
    if (self->stopped_) return CURL_WRITEFUNC_ERROR;
    // Body bytes can come without a closing blank header line, so the headers are completed here
    // and on_headers still runs before on_data.
    if (!self->headers_done_ && !self->FinishHeaders()) return CURL_WRITEFUNC_ERROR;
    self->last_data_ = Clock::now();
    // A view of libcurl's buffer, valid only during this call; a receiver that needs the bytes
    // later must copy them.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), n);
    const Request& r = self->request_;
    if (r.on_data) {
      self->response_.received += n;
      if (!self->Guard([&] { return r.on_data(bytes); })) return CURL_WRITEFUNC_ERROR;
    } else {
      // Checked before the body grows, which also catches a missing or too small Content-Length.
      // With a limit of 1000, 900 bytes stored and 200 arriving make 1100: the transfer fails and
      // the 900 stay in the body.
      if (TooLarge(self->response_.body.size() + n)) return CURL_WRITEFUNC_ERROR;
      self->response_.body.insert(self->response_.body.end(), bytes.begin(), bytes.end());
      self->response_.received += n;
    }
    // Progress has no return value to refuse with, so only an exception from it stops the
    // transfer.
    if (r.on_progress && !self->Guard([&] {
          r.on_progress(self->response_.received, self->response_.content_length);
          return true;
        }))
      return CURL_WRITEFUNC_ERROR;
    return n;
  }

  const Request& request_;
  Response& response_;
  CURL* easy_ = nullptr;
  // libcurl writes here through a plain pointer, so the buffer has to outlive the easy handle,
  // which is local to Run.
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::string range_text_;
  std::vector<Header> pending_headers_;
  std::string pending_status_line_;
  Clock::time_point start_;
  // Meaningful only once headers_done_ is set.
  Clock::time_point last_data_;
  std::optional<Clock::time_point> total_deadline_;
  std::optional<Clock::time_point> headers_deadline_;
  bool headers_done_ = false;
  bool stopped_ = false;
  const char* refused_ = nullptr;
  std::exception_ptr callback_error_;
};

}  // namespace

Response Get(const Request& request) {
  // Runs before the jar branch, so both paths are covered. A line break inside a value would
  // otherwise add header lines of its own to the request. This is reported by exception, not
  // through Response.error.
  for (const auto& h : request.headers)
    if (HasLineBreak(h.name) || HasLineBreak(h.value))
      throw ArgumentException("A header name or value holds a line break.", "headers");
  if (IsJarUrl(request.url)) return GetJar(request);
  InitCurlOnce();
  Response response;
  Transfer(request, response).Run();
  return response;
}

Transport& CurlTransport() {
  struct Curl final : Transport {
    // The qualified name is needed: a plain Get would find this member first and call itself
    // without end.
    Response Get(const Request& request) override { return http::Get(request); }
  };
  // Never destroyed, so the reference stays usable while the process exits.
  static Transport& transport = *new Curl;
  return transport;
}

void SetMaxConnectionsPerHost(int limit) { HostSlots::Get().SetLimit(limit); }
int MaxConnectionsPerHost() { return HostSlots::Get().Limit(); }

void RefuseOptionForTest(long curl_option) {
  // Stays in force for all threads until another value is stored; 0 switches it off. The URL and
  // share options bypass this check. Relaxed order is enough because no other data depends on the
  // number.
  g_refused_option.store(curl_option, std::memory_order_relaxed);
}

}  // namespace corvane::host::http
