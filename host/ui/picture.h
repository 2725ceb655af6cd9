// Pictures the UI shows: sprites (a region of a texture, shown by an image) and textures
// (shown whole by a raw image), each with its size in pixels.
// Threading: immutable once made; any thread may read them.
#pragma once

#include <string>

namespace corvane::host::ui {

class Sprite {
 public:
  Sprite(std::string name, float width, float height)
      : name_(std::move(name)), width_(width), height_(height) {}
  const std::string& name() const noexcept { return name_; }
  float width() const noexcept { return width_; }
  float height() const noexcept { return height_; }

 private:
  std::string name_;
  float width_;
  float height_;
};

class Texture {
 public:
  Texture(std::string name, int width, int height)
      : name_(std::move(name)), width_(width), height_(height) {}
  const std::string& name() const noexcept { return name_; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }

 private:
  std::string name_;
  int width_;
  int height_;
};

}  // namespace corvane::host::ui
