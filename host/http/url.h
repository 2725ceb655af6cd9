// URL helpers: escaping of query values, parsing of absolute URLs and the forms of a URL that
// are safe to log. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::host::http {

// Percent-encodes the UTF-8 bytes of `value` except the unreserved characters of RFC 3986
// (letters, digits, "-", ".", "_", "~"), so the text can stand as one query value.
std::string EscapeDataString(std::string_view value);

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, without the brackets of an IPv6 literal
  int port = 0;        // the scheme's default when the URL names none; 0 when unknown
  std::string path;
  std::string query;  // without "?"
};

// An absolute URL of any scheme, or nothing when `text` is not one.
std::optional<Url> ParseAbsoluteUrl(std::string_view text);

// `url` without its query and fragment, for log lines.
std::string_view WithoutQuery(std::string_view url) noexcept;

// 127.0.0.0/8, ::1 or "localhost" (any case).
bool IsLoopbackHost(std::string_view host);

}  // namespace corvane::host::http
