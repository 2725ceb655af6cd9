// RuntimeLoaderManager: the hook through which the host supplies a shader loader. Without one,
// LoadShader does nothing and its callback is never called.
// Threading: main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/engine/object.h"

namespace corvane::foundation {

// Receives the loaded shader, an engine object.
using ShaderCallback = std::function<void(host::engine::Object* shader)>;
using RuntimeLoadShader = std::function<void(ShaderCallback callBack, std::string path)>;

class RuntimeLoaderManager {
 public:
  static RuntimeLoaderManager& Instance();

  // Keeps the loader; an empty one clears it.
  void setLoadShaderEvent(RuntimeLoadShader loader);
  // Calls the loader with (callback, path). `IsArtTest` is not used.
  void LoadShader(std::string_view path, ShaderCallback callback, bool IsArtTest = false);

 private:
  RuntimeLoadShader load_shader_;
};

}  // namespace corvane::foundation
