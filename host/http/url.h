// URL helpers: escaping of query values, parsing of absolute URLs, the forms of a URL that are
// safe to log, and file URLs of local paths. Pure functions, thread-safe.
#pragma once

#include <filesystem>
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

// An absolute http or https URL (scheme in any case).
bool IsRemoteUrl(std::string_view url);

// "file://" and the absolute form of `path`, each byte outside the unreserved characters and
// "/" percent-encoded.
std::string ToFileUrl(const std::filesystem::path& path);
// The local path of a "file:" URL (scheme in any case, no host or "localhost"), percent-decoded;
// nothing for any other text or a malformed escape.
std::optional<std::filesystem::path> FromFileUrl(std::string_view url);

}  // namespace corvane::host::http
