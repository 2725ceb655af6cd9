// Pictures the UI shows: sprites (a region of a texture, shown by an image) and textures
// (shown whole by a raw image), each with its size in pixels.
// Threading: immutable once made; any thread may read them.
#pragma once

#include <memory>
#include <string>

#include "host/engine/math.h"

namespace corvane::host::ui {

class Texture {
 public:
  Texture(std::string name, int width, int height)
      : name_(std::move(name)), width_(width), height_(height) {}
  virtual ~Texture() = default;
  const std::string& name() const noexcept { return name_; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }

 private:
  std::string name_;
  int width_;
  int height_;
};

// How a sprite's mesh covers its rectangle: the whole of it, or the opaque part only.
enum class SpriteMeshType { FullRect, Tight };

class Sprite {
 public:
  Sprite(std::string name, float width, float height)
      : name_(std::move(name)), width_(width), height_(height), rect_{0, 0, width, height} {}
  // A sprite over `rect` (pixels, from the lower left) of `texture`, its pivot relative to the
  // rectangle (0.5, 0.5 the centre). Null for a null texture.
  static std::shared_ptr<const Sprite> Create(std::shared_ptr<const Texture> texture,
                                              engine::Rect rect, engine::Vector2 pivot,
                                              float pixelsPerUnit = 100, unsigned extrude = 0,
                                              SpriteMeshType meshType = SpriteMeshType::Tight) {
    if (!texture) return nullptr;
    auto sprite = std::make_shared<Sprite>(std::string(), rect.width, rect.height);
    sprite->texture_ = std::move(texture);
    sprite->rect_ = rect;
    sprite->pivot_ = pivot;
    sprite->pixels_per_unit_ = pixelsPerUnit;
    sprite->extrude_ = extrude;
    sprite->mesh_type_ = meshType;
    return sprite;
  }

  const std::string& name() const noexcept { return name_; }
  float width() const noexcept { return width_; }
  float height() const noexcept { return height_; }
  // The texture it was made from; null for a sprite made by name and size.
  const std::shared_ptr<const Texture>& texture() const noexcept { return texture_; }
  engine::Rect rect() const noexcept { return rect_; }
  engine::Vector2 pivot() const noexcept { return pivot_; }
  float pixelsPerUnit() const noexcept { return pixels_per_unit_; }
  unsigned extrude() const noexcept { return extrude_; }
  SpriteMeshType meshType() const noexcept { return mesh_type_; }

 private:
  std::string name_;
  float width_;
  float height_;
  std::shared_ptr<const Texture> texture_;
  engine::Rect rect_;
  engine::Vector2 pivot_{0.5f, 0.5f};
  float pixels_per_unit_ = 100;
  unsigned extrude_ = 0;
  SpriteMeshType mesh_type_ = SpriteMeshType::Tight;
};

}  // namespace corvane::host::ui
