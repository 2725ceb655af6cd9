// PNG pictures in memory (libpng): decoding to 8-bit RGBA and encoding from it. Decoding takes
// hostile bytes: anything but one whole valid PNG within the size limits is refused.
// Threading: any thread; the functions share no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::host::http {

// The largest width or height decoded; larger pictures are refused before any pixel is read.
inline constexpr int kMaxPngSide = 8192;

// 8 bits per channel, red, green, blue, alpha; rows from the top, no padding.
struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// Nothing for bytes that are not a PNG, a damaged or cut one, or one over kMaxPngSide.
std::optional<PngImage> DecodePng(std::span<const std::uint8_t> bytes);
// The PNG form of the picture; empty when it has no pixels or its buffer does not match its size.
std::vector<std::uint8_t> EncodePng(const PngImage& image);

}  // namespace corvane::host::http
