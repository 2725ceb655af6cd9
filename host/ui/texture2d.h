// A texture with its pixels in memory (8-bit RGBA), as a picture downloaded or read from a file
// becomes, and its PNG encoding.
// Threading: immutable once made; any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/http/png.h"
#include "host/ui/picture.h"

namespace corvane::host::ui {

class Texture2D : public Texture {
 public:
  Texture2D(std::string name, http::PngImage pixels)
      : Texture(std::move(name), pixels.width, pixels.height), pixels_(std::move(pixels)) {}

  const http::PngImage& pixels() const noexcept { return pixels_; }
  // The pixels as a PNG file's bytes; empty when they cannot be encoded.
  std::vector<std::uint8_t> EncodeToPNG() const { return http::EncodePng(pixels_); }

 private:
  http::PngImage pixels_;
};

}  // namespace corvane::host::ui
