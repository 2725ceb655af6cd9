// PNG decoding: anything but one whole picture within the size limits gives none; a decoded
// picture has its pixels for its size, and encoding and decoding it again gives the same pixels.
#include <vector>

#include "fuzz/fuzz_target.h"
#include "host/http/png.h"

namespace {

using corvane::fuzz::Bytes;
using corvane::host::http::DecodePng;
using corvane::host::http::EncodePng;
using corvane::host::http::kMaxPngSide;
using corvane::host::http::PngImage;

PngImage Pattern(int width, int height, std::uint8_t alpha) {
  PngImage image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.rgba.insert(image.rgba.end(),
                        {static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(y * 5),
                         static_cast<std::uint8_t>(x ^ y), alpha});
  return image;
}

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("one-pixel", EncodePng(Pattern(1, 1, 255)));
  out.Add("opaque", EncodePng(Pattern(16, 9, 255)));
  const Bytes translucent = EncodePng(Pattern(7, 13, 128));
  out.Add("translucent", translucent);
  out.Add("cut", Bytes(translucent.begin(), translucent.begin() + translucent.size() / 2));
  Bytes damaged = translucent;
  damaged[damaged.size() / 2] ^= 0x5a;
  out.Add("damaged", damaged);
  Bytes trailing = translucent;
  trailing.insert(trailing.end(), translucent.begin(), translucent.end());
  out.Add("twice", trailing);
}

}  // namespace

CORVANE_FUZZ_TARGET(png_decode, Seeds) {
  const auto image = DecodePng(data);
  if (!image) return;
  FUZZ_CHECK(image->width >= 1 && image->width <= kMaxPngSide);
  FUZZ_CHECK(image->height >= 1 && image->height <= kMaxPngSide);
  FUZZ_CHECK(image->rgba.size() == static_cast<std::size_t>(image->width) * image->height * 4);
  if (image->rgba.size() > 256 * 1024) return;  // the round trip of a large picture costs much
  const auto again = DecodePng(EncodePng(*image));
  FUZZ_CHECK(again && again->width == image->width && again->height == image->height &&
             again->rgba == image->rgba);
}
