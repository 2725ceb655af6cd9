/*
 * Checks that pictures survive encoding and decoding, that DecodePng refuses damaged or oversized
 * input, and that a tiny file claiming a huge size is refused before its pixel buffer is
 * allocated. GreyPng goes to libpng directly, so decoding is also tried on a format that EncodePng
 * does not write, and Claiming patches such a picture's header. In sanitizer builds OnMalloc
 * records the largest allocation while the claim is decoded; other builds check only the refusal.
 */
#include "host/http/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <vector>

// The sanitizer runtimes call these hooks on every allocation, operator new included.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
// The hook installer comes from the sanitizer runtime, so whatever names it sits behind this macro
// and a plain build still links.
#define CORVANE_MALLOC_HOOKS 1
#endif

namespace corvane::host::http {
namespace {

// Red is x, green is y and blue is x ^ y, so swapped channels, rows or columns change the bytes:
// pixel (3, 1) is 3, 1, 2, 128. The half alpha would show a decoder that drops or multiplies it.
PngImage Gradient(int width, int height) {
  PngImage image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.rgba.insert(image.rgba.end(),
                        {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                         static_cast<std::uint8_t>(x ^ y), 128});
  return image;
}

// A grey PNG written by libpng itself, of any size.
std::vector<std::uint8_t> GreyPng(std::uint32_t width, std::uint32_t height) {
  png_image grey;
  std::memset(&grey, 0, sizeof grey);
  grey.version = PNG_IMAGE_VERSION;
  grey.width = width;
  grey.height = height;
  grey.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  // Black and white in turn, black first; a 2x1 picture is therefore the bytes 0 and 255.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 2 ? 255 : 0;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing.
  EXPECT_TRUE(png_image_write_to_memory(&grey, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&grey, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The size now counts the bytes written, so the vector ends where the PNG does.
  out.resize(size);
  return out;
}

TEST(PngTest, EncodesAndDecodesEveryPixel) {
  // Unequal sides, so that a swapped width and height cannot pass.
  const PngImage image = Gradient(37, 11);
  const std::vector<std::uint8_t> png = EncodePng(image);
  // Guards the comparison below, which reads the eight signature bytes.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  const auto back = DecodePng(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 37);
  EXPECT_EQ(back->height, 11);
  EXPECT_EQ(back->rgba, image.rgba);

  // A picture in grey with no alpha comes out as RGBA.
  const auto rgba = DecodePng(GreyPng(2, 1));
  ASSERT_TRUE(rgba);
  // Grey 0 becomes 0, 0, 0 and grey 255 becomes 255, 255, 255, each with alpha 255 because the
  // source has none.
  EXPECT_EQ(rgba->rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  // The largest side decoded.
  const auto wide = DecodePng(GreyPng(kMaxPngSide, 1));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, kMaxPngSide);
}

TEST(PngTest, RefusesWhatIsNotOneWholePicture) {
  const std::vector<std::uint8_t> good = EncodePng(Gradient(64, 64));
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> damaged = good;
  // One inverted byte leaves the length right, so the refusal has to come from the content.
  damaged[damaged.size() / 2] ^= 0xFF;
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  // The last two are whole pictures one pixel over the limit, one for each side. The byte count in
  // the message tells which input was accepted.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, text, cut, damaged,
                            GreyPng(kMaxPngSide + 1, 1), GreyPng(1, kMaxPngSide + 1)})
    EXPECT_FALSE(DecodePng(bytes)) << bytes.size();
}

#ifdef CORVANE_MALLOC_HOOKS
std::atomic<std::size_t> largest_allocation{0};
void OnMalloc(const volatile void*, std::size_t size) {
  // A failed exchange reloads the value seen, so the loop ends once this size is stored or another
  // thread has stored one at least as large. The hook runs inside an allocation and must not
  // allocate itself.
  std::size_t seen = largest_allocation.load();
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}
#endif

// A valid 1x1 grey PNG whose header claims another size (its CRC made right again).
std::vector<std::uint8_t> Claiming(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = GreyPng(1, 1);
  auto put = [&](std::size_t at, std::uint32_t v) {
    // PNG numbers have the high byte first: 8192 is written as 0, 0, 32, 0.
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(16, width);  // IHDR data starts after the signature, length and type
  put(20, height);
  // The CRC covers the 4 type bytes at 12 and the 13 data bytes after them, and is stored at 29.
  // Left stale, it would get the header refused before the size check is reached.
  put(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(PngTest, APictureBiggerThanItsBytesCanCarryIsRefusedBeforeItsBuffer) {
  // Each row needs at least 1 + 8192 / 8 = 1025 bytes, 8,396,800 in all, while under 100 bytes can
  // expand to no more than about 102,000.
  const std::vector<std::uint8_t> claim = Claiming(kMaxPngSide, kMaxPngSide);
  ASSERT_LT(claim.size(), 100u);
#ifdef CORVANE_MALLOC_HOOKS
  // Reset just before the hooks go in, so the allocations of building the claim do not count.
  largest_allocation = 0;
  ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree), 0);
#endif
  EXPECT_FALSE(DecodePng(claim));
#ifdef CORVANE_MALLOC_HOOKS
  __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
  // The pixel buffer would take 8192 * 8192 * 4 bytes, 256 MiB, far over this bound of 1 MiB.
  EXPECT_LT(largest_allocation.load(), std::size_t{1} << 20);
#endif
  // What the bytes can carry still decodes: a flat picture compresses about a thousandfold.
  PngImage flat{2048, 2048, std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 4, 7)};
  const std::vector<std::uint8_t> png = EncodePng(flat);
  ASSERT_LT(png.size() * 100, flat.rgba.size());
  const auto back = DecodePng(png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, flat.rgba);
}

TEST(PngTest, EncodingNeedsPixelsThatMatchTheSize) {
  EXPECT_TRUE(EncodePng(PngImage{}).empty());
  PngImage short_buffer = Gradient(4, 4);
  short_buffer.rgba.pop_back();
  EXPECT_TRUE(EncodePng(short_buffer).empty());
  // The range check has to catch this before the width is turned into an unsigned size.
  EXPECT_TRUE(EncodePng(PngImage{-1, 4, {}}).empty());
}

}  // namespace
}  // namespace corvane::host::http
