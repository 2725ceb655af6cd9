/*
 * Answers each GET on a library worker thread: OnRequest logs it, picks its route and fault, waits
 * out any delay, builds the reply, then applies range, flipped byte and cut in that order. One
 * mutex guards routes, faults, log and the stop flag. One condition variable wakes both tests
 * waiting for requests and handlers held by a fault, which the destructor must release before it
 * can join.
 */
#include "testing/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testing/frame_driver.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts matter: tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::uint64_t> Number(std::string_view s) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be digits that fit 64 bits: "12x", "-1", an empty string and an
  // overflowing number all give nothing.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// One span of "bytes=first-last", "bytes=first-" or "bytes=-suffix", as [first, last] within
// `size`. Nothing for other forms (served whole); an empty span for an unsatisfiable one.
struct Span {
  std::uint64_t first = 0, last = 0;
  bool satisfiable = true;
};
std::optional<Span> ParseRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  std::string_view spec = header.substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  if (a.empty()) {
    auto suffix = Number(b);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return Span{0, 0, false};
    // Of 10 bytes, "-3" gives 7 to 9, and "-20" is clamped to 0 to 9.
    return Span{size - std::min(*suffix, size), size - 1, true};
  }
  auto first = Number(a);
  // An open end becomes the largest number and is clamped below: "4-" of 10 bytes gives 4 to 9.
  auto last = b.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : Number(b);
  if (!first || !last || *last < *first) return std::nullopt;
  // Also catches an empty body, so size - 1 below cannot wrap.
  if (*first >= size) return Span{0, 0, false};
  return Span{*first, std::min(*last, size - 1), true};
}

// The first offset of "bytes=first-...", when the header has that form.
std::optional<std::uint64_t> RangeStart(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  std::string_view spec = header.substr(kUnit.size());
  return Number(spec.substr(0, spec.find('-')));
}

// A suffix range such as "bytes=-5" has no start, so it never matches a fault bound to an offset;
// neither does a request without a range.
bool AppliesTo(const HttpFault& fault, std::string_view range) {
  return !fault.range_from || RangeStart(range) == fault.range_from;
}

}  // namespace

// The condition is tested before the time, so a zero bound still gets one look and a result from
// the last frame counts.
bool RunFramesUntil(const std::function<bool()>& done, std::chrono::milliseconds bound, double dt) {
  auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    RunFrames(1, dt);
    // Leave the other threads room on a loaded machine.
    std::this_thread::yield();
  }
  return true;
}

std::string HttpRequestRecord::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
  // Hanging faults hold a thread each; leave room for the requests beside them.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_timeout(1);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    OnRequest(request, response);
  });
  // Binding comes before the thread starts, so the port is known, and a failure raised, with no
  // thread to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("HttpServer: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op before the loop runs; the socket already listens, so this wait is short.
  while (!server_->is_running()) std::this_thread::yield();
}

// A handler held by a fault would keep the join waiting, so the flag is raised and announced
// before the stop. Setting it under the lock keeps a handler from missing the wake between its
// test and its sleep.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  thread_.join();
}

std::string HttpServer::Url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

void HttpServer::Route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void HttpServer::Serve(std::string path, std::string body, std::string content_type) {
  Route(std::move(path),
        [body = std::move(body), content_type = std::move(content_type)](const HttpRequestRecord&) {
          return HttpReply{200, body, content_type, {}};
        });
}

void HttpServer::Serve(std::string path, std::shared_ptr<const std::string> body) {
  Route(std::move(path), [body = std::move(body)](const HttpRequestRecord&) {
    HttpReply reply;
    reply.shared_body = body;
    return reply;
  });
}

void HttpServer::ServeFile(std::string path, std::filesystem::path file) {
  Route(std::move(path), [file = std::move(file)](const HttpRequestRecord&) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return HttpReply{404, "Not Found", "text/plain", {}};
    return HttpReply{
        200, std::string(std::istreambuf_iterator<char>(in), {}), "application/octet-stream", {}};
  });
}

void HttpServer::SetFault(std::string path, HttpFault fault) {
  std::lock_guard lock(mutex_);
  faults_[std::move(path)] = fault;
}

void HttpServer::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<HttpRequestRecord> HttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t HttpServer::RequestCount(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return std::count_if(log_.begin(), log_.end(), [&](const auto& r) { return r.path == path; });
}

// A request counts once it is logged, before its delay and reply, so this can return while the
// answer is still pending. ClearRequests starts the count over.
bool HttpServer::WaitForRequests(std::string_view path, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               log_.begin(), log_.end(), [&](const auto& r) { return r.path == path; })) >= count;
  });
}

void HttpServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool HttpServer::WaitUntil(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mutex_);
  if (!until) {
    changed_.wait(lock, [&] { return stopping_; });
    return false;
  }
  // The wait gives the flag's value at its end, so the result is true only when the full time
  // passed without a stop.
  return !changed_.wait_until(lock, *until, [&] { return stopping_; });
}

void HttpServer::OnRequest(const httplib::Request& request, httplib::Response& response) {
  HttpRequestRecord record;
  record.method = request.method;
  record.path = request.path;
  record.target = request.target;
  record.remote_port = request.remote_port;
  for (const auto& [key, value] : request.params) record.query.emplace(key, value);
  for (const auto& [key, value] : request.headers) record.headers.emplace_back(key, value);

  // Both are copied under the lock and used outside it, so a slow handler blocks no other request
  // and may call the server itself. One handler may run on several threads at once.
  Handler handler;
  HttpFault fault;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(record);
    if (auto it = routes_.find(record.path); it != routes_.end()) handler = it->second;
    if (auto it = faults_.find(record.path);
        it != faults_.end() && AppliesTo(it->second, record.Header("Range"))) {
      fault = it->second;
      // Counted under the same lock as the lookup, so two requests cannot share the last use. With
      // times = 1 the first request has its copy, the entry goes, and the next one sees no fault.
      if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    }
  }
  changed_.notify_all();

  if (fault.delay.count() > 0 && !WaitUntil(Clock::now() + fault.delay)) {
    response.status = 503;
    return;
  }
  HttpReply reply = handler ? handler(record) : HttpReply{404, "Not Found", "text/plain", {}};
  // The client learns the handler is done through the socket, an order ThreadSanitizer cannot
  // see; passing through the lock shows it to the test's next look at the server.
  { std::lock_guard lock(mutex_); }
  // Comes before the range step, which needs status 200: a fault of 500 sends the whole body even
  // to a ranged request.
  if (fault.status != 0) reply.status = fault.status;

  // Ranges are ours to answer (or to ignore): keep the library from slicing the reply again.
  const_cast<httplib::Request&>(request).ranges.clear();
  auto keep = reply.shared_body ? reply.shared_body
                                : std::make_shared<const std::string>(std::move(reply.body));
  std::string_view body = *keep;
  std::size_t base = 0;  // offset of `body` in the whole
  std::string range = record.Header("Range");
  if (reply.status == 200 && !range.empty() && !fault.ignore_range) {
    if (auto span = ParseRange(range, body.size())) {
      std::string whole = std::to_string(body.size());
      if (!span->satisfiable) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + whole);
        body = {};
      } else {
        reply.status = 206;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                        std::to_string(span->last) + "/" + whole);
        // For "bytes=2-5" of 10 bytes the header says 2-5/10, base is 2 and the body is four bytes
        // long.
        base = span->first;
        body = body.substr(span->first, span->last - span->first + 1);
      }
    }
  }
  // A slice without the chosen byte goes out intact. Testing against base first keeps the unsigned
  // subtraction from wrapping: offset 4 with base 2 inverts index 2.
  if (fault.flip_at && *fault.flip_at >= base && *fault.flip_at - base < body.size()) {
    // Inverted in a copy, as a shared buffer may serve other requests too.
    auto flipped = std::make_shared<std::string>(body);
    (*flipped)[*fault.flip_at - base] = static_cast<char>(~(*flipped)[*fault.flip_at - base]);
    body = *flipped;
    // Moving the pointer leaves the string in place, so the view stays valid.
    keep = std::move(flipped);
  }

  response.status = reply.status;
  for (const auto& [key, value] : reply.headers) response.set_header(key, value);
  // The cut counts from the start of the slice; one at or past its end cuts nothing, and then hang
  // has no effect either.
  bool cut = fault.cut_after && *fault.cut_after < body.size();
  if (!cut && !fault.no_length && (!reply.shared_body || body.empty())) {
    response.set_content(body.data(), body.size(), reply.content_type);
    return;
  }
  // Bodies from a shared buffer, cut ones (the full length is promised, then the body stops at
  // the cut) and chunked ones are sent piece by piece.
  std::size_t end = cut ? *fault.cut_after : body.size();
  bool hang = fault.hang;
  // The library calls this after OnRequest has returned, so it holds keep by value to back the
  // view.
  auto piece = [this, keep, body, end, cut, hang](std::size_t offset, std::size_t length,
                                                  httplib::DataSink& sink) {
    if (offset >= end) {
      if (!cut) {
        sink.done();
        return true;
      }
      // Only the server's stop ends this wait, so the worker stays taken even if the client
      // leaves.
      if (hang) WaitUntil(std::nullopt);
      // False makes the library give up the response and close the connection, short of the
      // promised length.
      return false;
    }
    // At most 1 MiB a call, and never past the cut.
    std::size_t n = std::min({length, end - offset, std::size_t{1} << 20});
    return sink.write(body.data() + offset, n);
  };
  if (fault.no_length) {
    response.set_chunked_content_provider(reply.content_type,
                                          [piece](std::size_t offset, httplib::DataSink& sink) {
                                            return piece(offset, SIZE_MAX, sink);
                                          });
  } else {
    response.set_content_provider(body.size(), reply.content_type, piece);
  }
}

}  // namespace corvane::testing
