#include "player/packaged_content.h"

#include <string>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets_impl.h"
#include "host/assets/content_catalog.h"
#include "host/assets/resource_location.h"

namespace corvane::player {

namespace {

namespace assets = host::assets;

assets::TemplateNode UiNode(std::string name,
                            std::vector<assets::TemplateComponent> components = {},
                            std::vector<assets::TemplateNode> children = {}) {
  return {std::move(name), true, true, std::move(components), std::move(children)};
}

}  // namespace

assets::TemplateNode DefaultLoadingViewTemplate() {
  return UiNode(
      "LoadingView", {},
      {UiNode(
          "AdaptRoot", {},
          {UiNode("progressSlider", {{"Slider", {{"value", 0}}}},
                  {UiNode("progressTxt", {{"RichTextLabel", {{"text", "0%"}}}}),
                   UiNode("contentTxt", {{"RichTextLabel", {}}, {"LocalizedStringBinder", {}}})}),
           UiNode("PanelAnchor"), UiNode("SkinRoot")})});
}

void WritePackagedContent(const std::filesystem::path& packaged_dir) {
  const std::filesystem::path runtime = packaged_dir / std::string(assets::kRuntimeFolderName);
  const std::string address(kDefaultLoadingViewAddress);
  assets::AssetBundleWriter()
      .AddTemplate(address, DefaultLoadingViewTemplate())
      .WriteTo(runtime / std::string(kStartupBundleFile));
  assets::ContentCatalogData catalog = assets::ContentCatalogData::CreateDefault();
  catalog.AddBundle(std::string(kStartupBundleKey),
                    std::string(assets::kRuntimePathToken) + "/" + std::string(kStartupBundleFile));
  catalog.AddBundledAsset(address, address, std::string(assets::asset_types::GameObject),
                          {std::string(kStartupBundleKey)});
  catalog.WriteTo(runtime / std::string(assets::AssetsImpl::kCatalogFileName));
}

}  // namespace corvane::player
