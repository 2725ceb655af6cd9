/*
 * Creates the facade's implementation on first use and never destroys it, so code running at
 * process exit can still reach it.
 */
#include "host/assets/assets.h"

namespace corvane::host::assets {

AssetsImpl& Assets::Instance() {
  static AssetsImpl& impl = *new AssetsImpl;
  return impl;
}

}  // namespace corvane::host::assets
