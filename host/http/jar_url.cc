/*
 * Answers `jar:` URLs, which name an entry inside a package file on disk, with the same Request
 * and Response as the HTTP client. `ParseJarUrl` splits the URL into the package's path and the
 * decoded entry name; `GetJar` opens the package, checks the entry's size, calls `on_headers` and
 * then passes the entry on piece by piece. Cancellation and the total time-out are looked at as
 * each piece arrives. An error of the package reader becomes a Connection response, while a
 * callback's error is raised to the caller.
 */
#include "host/http/jar_url.h"

#include "host/errors.h"
#include "host/http/url.h"
#include "host/text.h"
#include "host/zip/zip_archive.h"

namespace corvane::host::http {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XX into one byte: "%2F" gives 2 * 16 + 15 = 47, a '/'. A '+' stays as it is.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the '%': "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41"
    // passes and gives 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // A zero byte would end the name early wherever it is used as a C string.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

Response Failed(TransferError error, std::string text, const std::string& url) {
  Response response;
  response.error = error;
  response.error_text = std::move(text);
  response.effective_url = url;
  return response;
}

}  // namespace

bool IsJarUrl(std::string_view url) noexcept {
  return url.size() >= 4 && text::EqualsIgnoreAsciiCase(url.substr(0, 4), "jar:");
}

std::optional<JarLocation> ParseJarUrl(std::string_view url) {
  if (!IsJarUrl(url)) return std::nullopt;
  const std::string_view rest = url.substr(4);
  const std::size_t bang = rest.find("!/");
  if (bang == std::string_view::npos) return std::nullopt;
  std::optional<std::filesystem::path> package = FromFileUrl(rest.substr(0, bang));
  if (!package) return std::nullopt;
  std::optional<std::string> entry = PercentDecode(rest.substr(bang + 2));
  if (!entry || entry->empty()) return std::nullopt;
  return JarLocation{std::move(*package), std::move(*entry)};
}

Response GetJar(const Request& request) {
  const std::optional<JarLocation> location = ParseJarUrl(request.url);
  if (!location) return Failed(TransferError::Connection, "Malformed jar URL", request.url);
  const auto started = std::chrono::steady_clock::now();
  // A total time-out of 0 never expires.
  auto expired = [&] {
    return request.total_timeout.count() > 0 &&
           std::chrono::steady_clock::now() - started >= request.total_timeout;
  };
  Response response;
  response.effective_url = request.url;
  TransferError stopped = TransferError::None;
  // A callback's own error leaves GetJar as it is; the package reader's become the response.
  std::exception_ptr callback_error;
  // The reader's callback can only answer false, so the reason is kept in `stopped` for after the
  // read.
  auto stop = [&](TransferError error) {
    stopped = error;
    return false;
  };
  try {
    const zip::ZipArchive archive = zip::ZipArchive::Open(location->package);
    const std::uint64_t size = archive.EntrySize(location->entry);
    response.content_length = size;
    // Refused by the entry's size before anything is read; a size equal to the limit passes.
    if (!request.on_data && request.max_body_bytes != 0 && size > request.max_body_bytes)
      return Failed(TransferError::BodyTooLarge,
                    "The response body exceeds the limit of " +
                        std::to_string(request.max_body_bytes) + " bytes",
                    request.url);
    bool go_on = true;
    try {
      go_on = !request.on_headers || request.on_headers(response);
    } catch (...) {
      callback_error = std::current_exception();
    }
    if (callback_error) std::rethrow_exception(callback_error);
    if (!go_on) return Failed(TransferError::Aborted, "Aborted by a callback", request.url);
    archive.ReadEntry(location->entry, [&](std::span<const std::uint8_t> piece) {
      if (request.cancel.IsCancellationRequested()) return stop(TransferError::Cancelled);
      if (expired()) return stop(TransferError::Timeout);
      try {
        if (request.on_data) {
          if (!request.on_data(piece)) return stop(TransferError::Aborted);
        } else {
          response.body.insert(response.body.end(), piece.begin(), piece.end());
        }
        response.received += piece.size();
        if (request.on_progress) request.on_progress(response.received, size);
      } catch (...) {
        // Kept here and raised after the read, so that it cannot be mistaken for an error of the
        // reader.
        callback_error = std::current_exception();
        return false;
      }
      return true;
    });
  } catch (const Exception& error) {
    // An Exception from `on_headers` is raised inside this try and lands here too; it must go on
    // to the caller unchanged.
    if (callback_error) throw;
    Response failed = Failed(TransferError::Connection,
                             "Couldn't read jar entry: " + error.Message(), request.url);
    // `Failed` starts a new Response, so the partial body is dropped and only its count is carried
    // over.
    failed.received = response.received;
    return failed;
  }
  if (callback_error) std::rethrow_exception(callback_error);
  if (stopped != TransferError::None) {
    const char* text = stopped == TransferError::Cancelled ? "Cancelled"
                       : stopped == TransferError::Timeout ? "Operation timed out"
                                                           : "Aborted by a callback";
    Response failed = Failed(stopped, text, request.url);
    failed.received = response.received;
    return failed;
  }
  return response;
}

}  // namespace corvane::host::http
