/*
 * Records creation as a flag, set only when both sides are within the limits.
 */
#include "host/ui/render_texture.h"

namespace corvane::host::ui {

bool RenderTexture::Create() {
  if (created_) return true;
  if (width() < 1 || height() < 1 || width() > kMaxTextureSize || height() > kMaxTextureSize)
    return false;
  created_ = true;
  return true;
}

}  // namespace corvane::host::ui
