#include "host/http/png.h"

#include <png.h>

#include <cstring>

namespace corvane::host::http {

namespace {

// Frees libpng's state on every path out.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

std::size_t PixelBytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

}  // namespace

std::optional<PngImage> DecodePng(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (image.width < 1 || image.height < 1 || image.width > kMaxPngSide ||
      image.height > kMaxPngSide)
    return std::nullopt;
  // Deflate expands at most 1032 times, and each row holds at least a filter byte and one bit
  // a pixel: a picture bigger than its bytes can carry is refused before its buffer exists, so
  // a few bytes cannot claim a quarter of a gigabyte.
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  const std::uint64_t least_row_bytes = 1 + (std::uint64_t{image.width} + 7) / 8;
  if (least_row_bytes * image.height > kMaxDeflateRatio * bytes.size()) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  PngImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PixelBytes(out.width, out.height));
  // A cut or damaged stream is an error here; a warning (an odd colour profile) is not.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> EncodePng(const PngImage& image) {
  if (image.width < 1 || image.height < 1 || image.width > kMaxPngSide ||
      image.height > kMaxPngSide || image.rgba.size() != PixelBytes(image.width, image.height))
    return {};
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  ImageGuard guard{&png};
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return {};
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
    return {};
  out.resize(size);
  return out;
}

}  // namespace corvane::host::http
