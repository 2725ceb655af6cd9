/*
 * Checks the URL helpers one by one, mostly with tables whose failing input is printed as the
 * message. Paths are only compared as text, so the files named need not exist.
 */
#include "host/http/url.h"

#include <gtest/gtest.h>

namespace corvane::host::http {
namespace {

TEST(EscapeDataStringTest, EncodesAllButUnreservedBytes) {
  // Characters outside ASCII are encoded byte by byte, three escapes for each of the two shown.
  // The last input gives its length, since a plain literal would end at the NUL.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e?f/g#h%", "a%20b%2Bc%26d%3De%3Ff%2Fg%23h%25"},
      {"渠道", "%E6%B8%A0%E9%81%93"},
      {std::string_view("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeDataString(c.in), c.out) << c.in;
}

TEST(ParseAbsoluteUrlTest, ReadsSchemeHostPortPathAndQuery) {
  // Capitals in the scheme and host test the lower-casing.
  auto url = ParseAbsoluteUrl("HTTPS://Keys.Example:8443/v1/key?id=7");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "keys.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/v1/key");
  EXPECT_EQ(url->query, "id=7");

  auto v6 = ParseAbsoluteUrl("http://[::1]/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  // The URL names no port, so 80 comes from the scheme.
  EXPECT_EQ(v6->port, 80);

  auto ftp = ParseAbsoluteUrl("ftp://files.example/a");
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->scheme, "ftp");
}

TEST(ParseAbsoluteUrlTest, RefusesWhatIsNoAbsoluteUrl) {
  using namespace std::string_view_literals;
  for (std::string_view text : {""sv, "/relative/path"sv, "relative"sv, "http://"sv, "://host"sv,
                                "http://exa mple/"sv, "http://a\0b/"sv})
    EXPECT_FALSE(ParseAbsoluteUrl(text)) << text;
}

TEST(WithoutQueryTest, DropsQueryAndFragment) {
  EXPECT_EQ(WithoutQuery("https://k.example/key?token=secret"), "https://k.example/key");
  EXPECT_EQ(WithoutQuery("https://k.example/key#frag"), "https://k.example/key");
  EXPECT_EQ(WithoutQuery("https://k.example/key"), "https://k.example/key");
}

TEST(IsLoopbackHostTest, KnowsLoopbackAddressesAndNames) {
  for (std::string_view host :
       {"127.0.0.1", "127.255.0.9", "::1", "localhost", "LocalHost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (std::string_view host : {"128.0.0.1", "10.0.0.1", "::2", "localhost.example",
                                "evil-localhost", "", "126.0.0.1", "::ffff:10.0.0.1"})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

TEST(FileUrlTest, RoundTripsLocalPathsAndRefusesOtherText) {
  EXPECT_EQ(ToFileUrl("/data/a b/渠道.bundle"), "file:///data/a%20b/%E6%B8%A0%E9%81%93.bundle");
  EXPECT_EQ(FromFileUrl(ToFileUrl("/data/a b/渠道.bundle")), "/data/a b/渠道.bundle");
  // "%41" is "A", and the query and fragment are dropped.
  EXPECT_EQ(FromFileUrl("FILE://LocalHost/x/%41?q#f"), "/x/A");
  EXPECT_EQ(FromFileUrl("file:/x"), "/x");
  // In order: another scheme, a foreign host, a host without a path, a relative path, a cut
  // escape, a digit that is not hexadecimal, an encoded NUL and no scheme.
  for (std::string_view text : {"http://h/x", "file://other/x", "file://localhost", "file:x",
                                "file:///x%4", "file:///x%G1", "file:///x%00y", "/plain/path"})
    EXPECT_FALSE(FromFileUrl(text)) << text;
}

TEST(IsRemoteUrlTest, KnowsHttpAndHttpsOnly) {
  for (std::string_view url : {"http://h/x", "HTTPS://h/x"}) EXPECT_TRUE(IsRemoteUrl(url)) << url;
  // The ftp URL shows that being absolute is not enough.
  for (std::string_view url : {"file:///x", "ftp://h/x", "/local/x", ""})
    EXPECT_FALSE(IsRemoteUrl(url)) << url;
}

}  // namespace
}  // namespace corvane::host::http
