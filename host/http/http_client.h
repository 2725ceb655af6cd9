// The blocking HTTP GET for worker threads, over libcurl. `Get` runs one transfer on the calling
// thread; the request's CancellationToken stops it from any other thread. TLS always verifies the
// peer's chain and host name, and a transfer whose security options libcurl refuses does not run;
// no proxy is used unless the request asks for the environment's. Redirects may only lead to http
// and https. Transfers share one cache of name lookups and TLS sessions, and each thread keeps
// its idle connections for its next transfers. No exception crosses libcurl: a callback's error
// is stored, ends the transfer and is raised again by `Get`.
// Threading: any number of threads may call `Get` at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/tasks/cancellation.h"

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

enum class TransferError {
  None,        // a response arrived whole; its status may still be an error status
  Connection,  // name lookup, connect, TLS, a broken or malformed reply, too many redirects
  Timeout,
  Cancelled,
  Aborted,       // a callback of the request stopped it
  BodyTooLarge,  // the body kept in memory would pass the request's max_body_bytes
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
  tasks::CancellationToken cancel;
  // The most body bytes kept in `Response::body`; 0 means no limit. A declared or received length
  // beyond it ends the transfer (BodyTooLarge). Not applied to a body given to `on_data`.
  std::uint64_t max_body_bytes = 0;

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

// Runs the request to its end and reports how it ended; raises what a callback raised (its own
// or an allocation failure while storing the reply), and ArgumentException for a header whose
// name or value holds CR or LF.
Response Get(const Request& request);

// What a web request sends through: libcurl's transport by default; another backend (or a test's)
// can stand beside it.
class Transport {
 public:
  virtual ~Transport() = default;
  // Called on a worker thread; behaves as `Get`.
  virtual Response Get(const Request& request) = 0;
};
// The libcurl transport, which calls `Get`. Never destroyed.
Transport& CurlTransport();

// Process-wide limit of simultaneous transfers to one scheme, host and port; 0 or less: none.
void SetMaxConnectionsPerHost(int limit);
int MaxConnectionsPerHost();

// Makes libcurl's answer to the easy option numbered `curl_option` a refusal, as an old or oddly
// built libcurl would give; 0 stops. For tests of the fail-closed set-up.
void RefuseOptionForTest(long curl_option);

}  // namespace corvane::host::http
