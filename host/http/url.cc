#include "host/http/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "host/text.h"

namespace corvane::host::http {

std::string EscapeDataString(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}
}  // namespace

std::optional<Url> ParseAbsoluteUrl(std::string_view text) {
  // The URL parser reads a C string: text with a NUL inside is no URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string copy(text);
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Url url;
  url.scheme = text::AsciiLower(Part(u.get(), CURLUPART_SCHEME).value_or(""));
  url.host = text::AsciiLower(Part(u.get(), CURLUPART_HOST).value_or(""));
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
    url.host = url.host.substr(1, url.host.size() - 2);
  if (auto port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) url.port = std::stoi(*port);
  url.path = Part(u.get(), CURLUPART_PATH).value_or("");
  url.query = Part(u.get(), CURLUPART_QUERY).value_or("");
  if (url.scheme.empty()) return std::nullopt;
  return url;
}

std::string_view WithoutQuery(std::string_view url) noexcept {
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

}  // namespace corvane::host::http
