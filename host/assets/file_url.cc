/*
 * Converts between local paths and percent-encoded file URLs, and recognises web URLs. ToFileUrl
 * and FromFileUrl mirror each other byte by byte, so names that are not plain ASCII survive the
 * round trip. Text that does not fit gives an empty optional, not an exception.
 */
#include "host/assets/file_url.h"

#include <cctype>

#include "host/http/url.h"

namespace corvane::host::assets {

namespace {

// The slash is included so that path separators stay readable. The parameter is unsigned because
// isalnum is undefined for negative char values.
bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string ToFileUrl(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Normalising is purely textual: "/a/../b" becomes "/b" without looking at the file system or
  // its links.
  const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  std::string url = "file://";
  // The unsigned type keeps c >> 4 within 0 to 15. A space, 0x20, becomes "%20".
  for (unsigned char c : absolute) {
    if (Unreserved(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::optional<std::filesystem::path> FromFileUrl(std::string_view url) {
  if (!StartsWithNoCase(url, "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !StartsWithNoCase(host, "localhost")) return std::nullopt;
    // The prefix test alone would also accept "localhost:80"; 9 is the length of "localhost", so
    // only the exact name passes.
    if (!host.empty() && host.size() != 9) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // "file:/a" arrives here without a host part and is accepted, while the relative "file:a" is
  // not.
  if (!rest.starts_with('/')) return std::nullopt;
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A query or fragment ends the path. A question mark that belongs to a file name is written as
    // %3F and is kept by the decoding below.
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    // Both digits must exist: "/%4" has size 3 and its percent sign at index 1, so 1 + 2 >= 3
    // refuses it. For "/%41" the digits give 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = HexValue(rest[i + 1]);
    const int low = HexValue(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // An escaped zero byte would end the path early in system calls that take C strings, so they
  // would open another file than the one named.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(decoded);
}

bool IsRemoteUrl(std::string_view url) {
  auto parsed = http::ParseAbsoluteUrl(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

}  // namespace corvane::host::assets
