// A real HTTP server on 127.0.0.1 (cpp-httplib, a free port) for tests: routes and files, fault
// hooks per path and a log of every request it saw. GET only. Byte ranges of a single span are
// served as 206 unless a fault says to ignore them. A shared body is served without copies, so
// benchmarks can serve large files from memory. Thread-safe: routes, faults and the log may
// be changed and read while requests run on the server's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::testing {

struct HttpRequestRecord {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::multimap<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  int remote_port = 0;  // the client's: the same for requests over one connection
  // The first header of that name (any case), empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Served in place of `body` when set, never copied (ranges are slices of it).
  std::shared_ptr<const std::string> shared_body;
};

// What a path does wrong. `times` < 0: every request; otherwise the next `times` requests.
struct HttpFault {
  int status = 0;                        // replaces the reply's status (body kept)
  std::chrono::milliseconds delay{0};    // before the status line
  std::optional<std::size_t> cut_after;  // body bytes sent before the connection closes
  bool hang = false;                     // at the cut, hold the connection open instead
  bool ignore_range = false;             // answer a ranged request with the whole body
  bool no_length = false;                // send the body chunked, without a Content-Length
  std::optional<std::size_t> flip_at;    // offset in the whole body of a byte sent inverted
  // Only ranged requests whose span starts at this offset see the fault (and count for `times`).
  std::optional<std::size_t> range_from;
  int times = -1;
};

// Runs player frames (each `dt` of manual time) until `done` holds or `bound` of real time has
// passed: for results that come from other threads, such as the server's replies.
bool RunFramesUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds bound = std::chrono::seconds(10),
                    double dt = 1.0 / 60);

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

  HttpServer();  // listening when it returns
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string Url(std::string_view path_and_query = "/") const;

  // Exact-path routes; a later one for the same path replaces the earlier.
  void Route(std::string path, Handler handler);
  void Serve(std::string path, std::string body,
             std::string content_type = "application/octet-stream");
  void Serve(std::string path, std::shared_ptr<const std::string> body);
  // The file is read at each request; a missing file gives 404.
  void ServeFile(std::string path, std::filesystem::path file);

  void SetFault(std::string path, HttpFault fault);
  void ClearFaults();

  std::vector<HttpRequestRecord> Requests() const;
  std::size_t RequestCount(std::string_view path) const;
  // Waits (bounded) until `path` has seen at least `count` requests.
  bool WaitForRequests(std::string_view path, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void ClearRequests();

 private:
  void OnRequest(const httplib::Request& request, httplib::Response& response);
  // Waits until `until` (no time: until the server stops); false when the server stops.
  bool WaitUntil(std::optional<std::chrono::steady_clock::time_point> until);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Handler, std::less<>> routes_;
  std::map<std::string, HttpFault, std::less<>> faults_;
  std::vector<HttpRequestRecord> log_;
};

}  // namespace corvane::testing
