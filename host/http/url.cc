/*
 * Escapes text for URLs, splits absolute URLs with libcurl's parser and converts between local
 * paths and file URLs. AppendEscaped serves both query values and file URLs, and FromFileUrl
 * undoes it with a small parser of its own instead of libcurl's. Part copies each string libcurl
 * returns and frees the original, so the results own their memory.
 */
#include "host/http/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "host/text.h"

namespace corvane::host::http {

namespace {

// Appends `value` with every byte outside the unreserved characters (and "/" when kept)
// percent-encoded.
void AppendEscaped(std::string& out, std::string_view value, bool keep_slash = false) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so bytes from 0x80 up stay positive and the shift gives an index from 0 to 15: byte
  // 0xE6 becomes "%E6".
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// The -1 lets FromFileUrl tell a malformed escape from the digit zero.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part that is absent and one that cannot be read both give nothing; the caller picks the
// default.
std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}
}  // namespace

std::string EscapeDataString(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendEscaped(out, value);
  return out;
}

std::optional<Url> ParseAbsoluteUrl(std::string_view text) {
  // The URL parser reads a C string: text with a NUL inside is no URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string copy(text);
  // The flag admits schemes that libcurl cannot transfer. Text without a scheme still fails, as no
  // default scheme is asked for.
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Url url;
  url.scheme = text::AsciiLower(Part(u.get(), CURLUPART_SCHEME).value_or(""));
  url.host = text::AsciiLower(Part(u.get(), CURLUPART_HOST).value_or(""));
  // libcurl keeps the brackets of an IPv6 host. Without them "[::1]" becomes "::1", the form
  // inet_pton accepts in IsLoopbackHost.
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
    url.host = url.host.substr(1, url.host.size() - 2);
  // The flag supplies the scheme's own port when none is written, such as 80 for http. For a
  // scheme libcurl does not know there is no port and the field stays 0.
  if (auto port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) url.port = std::stoi(*port);
  url.path = Part(u.get(), CURLUPART_PATH).value_or("");
  url.query = Part(u.get(), CURLUPART_QUERY).value_or("");
  if (url.scheme.empty()) return std::nullopt;
  return url;
}

std::string_view WithoutQuery(std::string_view url) noexcept {
  // With neither mark present the search gives npos, which substr takes as the whole text. The
  // result points into the caller's text and must not outlive it.
  return url.substr(0, url.find_first_of("?#"));
}

bool IsLoopbackHost(std::string_view host) {
  if (text::EqualsIgnoreAsciiCase(host, "localhost")) return true;
  std::string copy(host);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool IsRemoteUrl(std::string_view url) {
  auto parsed = ParseAbsoluteUrl(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::string ToFileUrl(const std::filesystem::path& path) {
  std::string url = "file://";
  // Normalizing works on the text alone: "." and ".." are resolved without following symbolic
  // links.
  AppendEscaped(url, std::filesystem::absolute(path).lexically_normal().string(), true);
  return url;
}

std::optional<std::filesystem::path> FromFileUrl(std::string_view url) {
  if (!StartsWithIgnoreCase(url, "file:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The host ends at the first slash: "localhost/x" splits into "localhost" and "/x", and "/x"
    // has an empty host.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !text::EqualsIgnoreAsciiCase(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // "file:/x" skips the host step and arrives here directly; "file:x" has no absolute path and is
  // refused.
  if (!rest.starts_with('/')) return std::nullopt;
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Only a literal mark ends the path; "%3F" and "%23" are decoded below as part of a name.
    if (rest[i] == '?' || rest[i] == '#') break;
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    // Two characters must follow the percent sign: in "/x%4" it stands at 2 and the size is 4, so
    // the text is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = HexValue(rest[i + 1]);
    const int low = HexValue(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // System calls would cut the path at a NUL and open another file than the URL names.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(decoded);
}

}  // namespace corvane::host::http
