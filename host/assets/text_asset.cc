/*
 * Returns an asset's bytes as an owned string, without a leading UTF-8 byte-order mark.
 */
#include "host/assets/text_asset.h"

namespace corvane::host::assets {

std::string TextAsset::text() const {
  std::string_view view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  return std::string(view);
}

}  // namespace corvane::host::assets
