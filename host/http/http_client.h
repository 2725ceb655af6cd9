// The blocking HTTP GET for worker threads, over libcurl. `Get` runs one transfer on the calling
// thread; a `CancelSource` stops it from any other thread. TLS always verifies the peer's chain and
// host name; no proxy is used unless the request asks for the environment's. Redirects may only
// lead to http and https. Thread-safe: any number of threads may call `Get` at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host::http {

struct Header {
  std::string name;
  std::string value;
};

// Inclusive byte offsets, as the Range header writes them; no `last` means to the end.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// Cancels transfers from any thread. One source may serve several transfers; it must outlive them.
class CancelSource {
 public:
  CancelSource() = default;
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;

  // Wakes every transfer that watches this source, whether it waits on the network or for a
  // connection slot. Idempotent.
  void Cancel();
  bool IsCancelled() const;

  // While alive, `wake` runs (under the source's lock, so it must not call back into the source)
  // when the source is cancelled; at once when it already is.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class CancelSource;
    const CancelSource* source_ = nullptr;
    std::list<std::function<void()>>::iterator entry_;
  };
  void Subscribe(Subscription& subscription, std::function<void()> wake) const;

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  mutable std::list<std::function<void()>> wakers_;
};

enum class TransferError {
  None,        // a response arrived whole; its status may still be an error status
  Connection,  // name lookup, connect, TLS, a broken or malformed reply, too many redirects
  Timeout,
  Cancelled,
  Aborted,  // a callback of the request stopped it
};
const char* TransferErrorName(TransferError error) noexcept;

struct Response;

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::optional<ByteRange> range;
  bool follow_redirects = true;
  int max_redirects = 20;
  // Zero means no limit. The headers time-out runs from the call (waiting for a connection slot
  // included) until the final response's headers; the stall time-out bounds each gap between body
  // bytes after them; the total time-out bounds the whole call.
  std::chrono::milliseconds headers_timeout{0};
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  bool proxy_from_environment = false;
  const CancelSource* cancel = nullptr;

  // Callbacks run on the calling thread. An error they raise ends the transfer and leaves `Get`.
  // Once the final response's status and headers are in; false ends the transfer (Aborted).
  std::function<bool(const Response&)> on_headers;
  // Takes the body as it arrives instead of `Response::body`; false ends the transfer (Aborted).
  std::function<bool(std::span<const std::uint8_t>)> on_data;
  // After each piece of body: bytes so far and the length the response declared, when it did.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

struct Response {
  TransferError error = TransferError::None;
  std::string error_text;   // empty without an error
  int status = 0;           // of the final response; 0 when none arrived and for file URLs
  std::string status_line;  // of the final response, e.g. "HTTP/1.1 404 Not Found"
  std::vector<Header> headers;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;  // empty when the request has `on_data`
  std::uint64_t received = 0;      // body bytes received
  std::string effective_url;       // after redirects

  // The first header of that name, compared without ASCII case.
  std::optional<std::string_view> FindHeader(std::string_view name) const;
};

// Runs the request to its end and reports how it ended; raises only what a callback raised.
Response Get(const Request& request);

// Process-wide limit of simultaneous transfers to one scheme, host and port; 0 or less: none.
void SetMaxConnectionsPerHost(int limit);
int MaxConnectionsPerHost();

}  // namespace corvane::host::http
