// UI graphics that show a picture: an image shows a sprite (tinted by its colour), a raw image a
// texture. Each can take its picture's native size in pixels.
// Threading: main thread.
#pragma once

#include <memory>

#include "host/ui/graphic.h"
#include "host/ui/picture.h"

namespace corvane::host::ui {

class Image : public engine::ComponentOf<Image, Graphic> {
 public:
  const std::shared_ptr<const Sprite>& sprite() const noexcept { return sprite_; }
  void SetSprite(std::shared_ptr<const Sprite> sprite) { sprite_ = std::move(sprite); }

  // Makes the object's rectangle the sprite's size: the anchors close on the lower-left one and
  // the size becomes the sprite's width and height. Nothing without a sprite or a RectTransform.
  void SetNativeSize();

 private:
  std::shared_ptr<const Sprite> sprite_;
};

class RawImage : public engine::ComponentOf<RawImage> {
 public:
  const std::shared_ptr<const Texture>& texture() const noexcept { return texture_; }
  void SetTexture(std::shared_ptr<const Texture> texture) { texture_ = std::move(texture); }

  // As Image::SetNativeSize, with the texture's size.
  void SetNativeSize();

 private:
  std::shared_ptr<const Texture> texture_;
};

}  // namespace corvane::host::ui
