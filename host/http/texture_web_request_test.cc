/*
 * Sends texture requests to a local HTTP server and to files in a temporary directory. Fetch takes
 * one URL the whole way: create, send, run frames until done, compare the result, decode. Result
 * and picture are judged apart, since a request can succeed with a body that is no PNG.
 */
#include "host/http/texture_web_request.h"

#include <gtest/gtest.h>

#include "host/http/url.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace corvane::host::http {
namespace {

using testing::RunFramesUntil;

std::string PngText(int width, int height) {
  PngImage image{width, height, std::vector<std::uint8_t>(width * height * 4, 7)};
  const auto png = EncodePng(image);
  // The string only carries bytes; building it from iterators keeps the zeros inside a PNG.
  return std::string(png.begin(), png.end());
}

class TextureWebRequestTest : public testing::EngineTest {
 protected:
  std::optional<PngImage> Fetch(const std::string& url, WebRequestResult expected) {
    auto request = GetTexture(url);
    EXPECT_EQ(TextureContent(*request), std::nullopt);  // not done yet
    auto operation = request->SendWebRequest();
    EXPECT_TRUE(RunFramesUntil([&] { return operation->IsDone(); }));
    EXPECT_EQ(request->Result(), expected) << url << " " << request->Error();
    return TextureContent(*request);
  }
  testing::HttpServer server;
  testing::TempDir dir;
};

TEST_F(TextureWebRequestTest, PicturesFromTheNetworkAndFromFiles) {
  server.Serve("/a.png", PngText(5, 4), "image/png");
  server.Serve("/text", "hello");
  // The body is a valid PNG, so only the status can hold the picture back.
  server.Route("/missing", [](const testing::HttpRequestRecord&) {
    return testing::HttpReply{404, PngText(1, 1)};
  });
  auto picture = Fetch(server.Url("/a.png"), WebRequestResult::Success);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 5);
  EXPECT_EQ(picture->height, 4);
  EXPECT_FALSE(Fetch(server.Url("/text"), WebRequestResult::Success));
  EXPECT_FALSE(Fetch(server.Url("/missing"), WebRequestResult::ProtocolError));

  // The space and the percent sign must survive escaping and decoding.
  const auto file = dir.Write("cache dir/a%.png", PngText(2, 3));
  picture = Fetch(ToFileUrl(file), WebRequestResult::Success);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->height, 3);
  EXPECT_FALSE(Fetch(ToFileUrl(dir / "none.png"), WebRequestResult::ConnectionError));
}

TEST_F(TextureWebRequestTest, BodiesAreCapped) {
  // Reads the limit without sending, so the URL needs no route.
  EXPECT_EQ(GetTexture(server.Url("/x"))->MaxBodyBytes(), kMaxTextureBodyBytes);
}

}  // namespace
}  // namespace corvane::host::http
