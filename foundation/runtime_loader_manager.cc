/*
 * Forwards shader requests from one process-wide object to the loader set last, so the host can
 * swap or clear it between calls.
 */
#include "foundation/runtime_loader_manager.h"

#include <utility>

namespace corvane::foundation {

RuntimeLoaderManager& RuntimeLoaderManager::Instance() {
  static RuntimeLoaderManager instance;
  return instance;
}

void RuntimeLoaderManager::setLoadShaderEvent(RuntimeLoadShader loader) {
  load_shader_ = std::move(loader);
}

void RuntimeLoaderManager::LoadShader(std::string_view path, ShaderCallback callback,
                                      bool /*IsArtTest*/) {
  // The path is copied, so a loader may keep it after the caller's view ends.
  if (load_shader_) load_shader_(std::move(callback), std::string(path));
}

}  // namespace corvane::foundation
