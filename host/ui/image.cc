/*
 * Registers the two picture components by name and lets each take its picture's size; both hand
 * width and height to one helper that rewrites the object's rectangle.
 */
#include "host/ui/image.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {

[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Image>("Image") &&
                                          engine::ComponentRegistry::Register<RawImage>("RawImage");

void SetSize(engine::Component& graphic, float width, float height) {
  engine::RectTransform* rect = graphic.gameObject()->rectTransform();
  if (!rect) return;
  // With the anchors together, the size delta is the size.
  rect->anchorMax = rect->anchorMin;
  // Had the anchors stayed at 0.25 and 0.75 in a parent 400 wide, the width would come out 200
  // larger.
  rect->sizeDelta = {width, height};
}

}  // namespace

void Image::SetNativeSize() {
  if (sprite_) SetSize(*this, sprite_->width(), sprite_->height());
}

void RawImage::SetNativeSize() {
  if (texture_)
    SetSize(*this, static_cast<float>(texture_->width()), static_cast<float>(texture_->height()));
}

}  // namespace corvane::host::ui
