// Render textures: a texture that the GPU draws into (a video player's target), with its format,
// sampling and mip settings. Creating one can fail, as on a device that cannot hold its size.
// Threading: main thread.
#pragma once

#include <string>

#include "host/ui/picture.h"

namespace corvane::host::ui {

// The largest width or height the device holds.
inline constexpr int kMaxTextureSize = 16384;

enum class RenderTextureFormat { ARGB32, Depth, ARGBHalf, RGB565, Default };
enum class FilterMode { Point, Bilinear, Trilinear };
enum class TextureWrapMode { Repeat, Clamp, Mirror, MirrorOnce };

class RenderTexture : public Texture {
 public:
  // `depth`: bits of the depth buffer (0: none).
  RenderTexture(std::string name, int width, int height, int depth = 24,
                RenderTextureFormat format = RenderTextureFormat::Default)
      : Texture(std::move(name), width, height), depth(depth), format(format) {}

  int depth;
  RenderTextureFormat format;
  FilterMode filterMode = FilterMode::Bilinear;
  TextureWrapMode wrapMode = TextureWrapMode::Repeat;
  bool useMipMap = false;
  bool autoGenerateMips = true;

  // Makes the texture on the device; false when it cannot (a side outside 1..kMaxTextureSize).
  // True at once when already made.
  bool Create();
  bool IsCreated() const noexcept { return created_; }
  // Frees the device's texture; Create makes it again.
  void Release() noexcept { created_ = false; }

 private:
  bool created_ = false;
};

}  // namespace corvane::host::ui
