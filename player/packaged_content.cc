/*
 * Generates the player's content from the demo code image and a loading view described in code.
 * One helper builds the code pack as a list of addresses and bytes; the packaged road puts that
 * list into a bundle and a catalog, while the source road writes the same bytes as loose files.
 * Both roads take the view from the same template function, so a change to the view or the
 * manifest reaches both outputs.
 */
#include "player/packaged_content.h"

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets_impl.h"
#include "host/assets/content_catalog.h"
#include "host/assets/resource_location.h"
#include "host/code/interpreter.h"
#include "host/code/reflection.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "hotcode/hot_code_code_pack_blob.h"
#include "hotcode/hot_code_code_pack_manifest_provider.h"
#include "player/demo/demo_code_pack.h"

namespace corvane::player {

namespace {

namespace assets = host::assets;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::ordered_json;

assets::TemplateNode UiNode(std::string name,
                            std::vector<assets::TemplateComponent> components = {},
                            std::vector<assets::TemplateNode> children = {}) {
  return {std::move(name), true, true, std::move(components), std::move(children)};
}

// Looks the assembly up among those registered in this process, so the writing program must have
// it linked in. An unknown name throws, which keeps a pack without its metadata image from being
// written.
Bytes MetadataImageOf(std::string_view assembly_name) {
  for (const host::code::Assembly* assembly : host::code::GetAssemblies()) {
    if (assembly->Name() == assembly_name) {
      return host::code::WriteMetadataImage(host::code::DescribeAssembly(*assembly));
    }
  }
  throw host::InvalidOperationException("No built-in assembly " + std::string(assembly_name) +
                                        " to describe.");
}

std::int64_t SizeOf(const Bytes& bytes) { return static_cast<std::int64_t>(bytes.size()); }

// The demo's code pack, as the build pipeline of a game would write it: the manifest and the
// images, each asset by its address.
std::vector<std::pair<std::string, Bytes>> CodePackAssets(const std::filesystem::path& code_image,
                                                          CodePackLayout layout) {
  const Bytes image = host::fs::ReadAllBytes(code_image);
  const Bytes aot = MetadataImageOf(kDemoAotAssembly);
  const std::string assembly_name(demo::kAssemblyName);
  const std::string image_address = "CodePack/Interpreter/Dll/" + assembly_name;
  const std::string aot_address = "CodePack/Interpreter/Aot/" + std::string(kDemoAotAssembly);
  const std::string image_md5 = hotcode::ComputeMd5(image);
  const bool blob_layout = layout == CodePackLayout::Blob;

  // The blob: the assembly image, then the metadata image.
  Bytes blob = image;
  // The offsets in the manifest depend on this order. With an image of 1000 bytes and metadata of
  // 200, the image is at offset 0 with length 1000, the metadata at offset 1000 with length 200,
  // and the blob's size is 1200.
  blob.insert(blob.end(), aot.begin(), aot.end());
  // Both initializers belong to the same type and carry the digest of the same image; only the
  // method, its token and its order differ. Service registration gets order 1 and warm-up order 2.
  const auto initializer = [&](std::string_view method, std::int32_t token, int order) {
    return Json{{"AssemblyName", assembly_name},
                {"AssemblyMd5", image_md5},
                {"DeclaringTypeFullName", demo::kInitializersTypeName},
                {"MethodName", method},
                {"MetadataToken", token},
                {"LoadType", 1},
                {"InvocationOrder", order}};
  };
  // Each image is located in one of two ways: the blob layout leaves its address empty and fills
  // in offset and length, the per-item layout gives an address and leaves both at 0. Size and
  // digest describe the single image in either case. The ordered JSON type keeps the keys as
  // inserted, so the same input gives the same text.
  Json manifest = {{"SchemaVersion", blob_layout ? 3 : 2},
                   {"CodePackVersion", kCodePackVersion},
                   {"Required", true},
                   {"EntryAssemblyName", demo::kAssemblyName},
                   {"EntryTypeName", demo::kEntryTypeName},
                   {"AotMetadata",
                    {{{"Address", blob_layout ? "" : aot_address},
                      {"AssemblyName", kDemoAotAssembly},
                      {"Mode", static_cast<int>(host::code::AotImageMode::SuperSet)},
                      {"Size", SizeOf(aot)},
                      {"Md5", hotcode::ComputeMd5(aot)},
                      {"BlobOffset", blob_layout ? SizeOf(image) : 0},
                      {"BlobLength", blob_layout ? SizeOf(aot) : 0}}}},
                   {"RuntimeInitializeItems",
                    {initializer(demo::kRegisterServicesMethod, demo::kRegisterServicesToken, 1),
                     initializer(demo::kWarmUpMethod, demo::kWarmUpToken, 2)}},
                   {"HotUpdateAssemblies",
                    {{{"Address", blob_layout ? "" : image_address},
                      {"AssemblyName", assembly_name},
                      {"Size", SizeOf(image)},
                      {"Md5", image_md5},
                      {"BlobOffset", 0},
                      {"BlobLength", blob_layout ? SizeOf(image) : 0}}}}};
  const std::string manifest_address(hotcode::HotCodeCodePackManifestProvider::ManifestAddress);
  if (blob_layout) {
    // Present in the blob layout only. Its size and digest cover the whole blob, in addition to
    // the digests of the single images inside it.
    manifest["CodePackBlob"] = {{"Address", kCodePackBlobAddress},
                                {"Size", SizeOf(blob)},
                                {"Md5", hotcode::ComputeMd5(blob)}};
    const std::string text = manifest.dump(2);
    // The manifest comes first and the blob second; WriteDemoSources picks them by these
    // positions.
    return {{manifest_address, Bytes(text.begin(), text.end())},
            {std::string(kCodePackBlobAddress), std::move(blob)}};
  }
  const std::string text = manifest.dump(2);
  return {{manifest_address, Bytes(text.begin(), text.end())},
          {aot_address, aot},
          {image_address, image}};
}

}  // namespace

// Node names and nesting are a contract, since nodes are looked up by paths such as
// AdaptRoot/progressSlider/progressTxt. The slider's value 0 and the text 0% state the same
// starting progress.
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

std::filesystem::path DemoCodeImagePath() { return CORVANE_DEMO_CODE_IMAGE; }

// Every asset has to be entered under the same address in the catalog and in its bundle. The
// catalog refers to bundles through the runtime path token instead of the folder written to, so
// its content does not depend on where it is generated.
void WritePackagedContent(const std::filesystem::path& packaged_dir,
                          const std::filesystem::path& code_image, CodePackLayout layout) {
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

  assets::AssetBundleWriter code_pack;
  catalog.AddBundle(std::string(kCodePackBundleKey), std::string(assets::kRuntimePathToken) + "/" +
                                                         std::string(kCodePackBundleFile));
  // The address is used for the catalog entry and the bundle alike, and the bytes are moved
  // because the list is a temporary that ends with the loop.
  for (auto& [asset_address, bytes] : CodePackAssets(code_image, layout)) {
    catalog.AddBundledAsset(asset_address, asset_address,
                            std::string(assets::asset_types::TextAsset),
                            {std::string(kCodePackBundleKey)});
    code_pack.AddBytes(asset_address, std::move(bytes));
  }
  code_pack.WriteTo(runtime / std::string(kCodePackBundleFile));
  // Written last: if reading the code image or writing a bundle throws, no new catalog is written
  // that names it.
  catalog.WriteTo(runtime / std::string(assets::AssetsImpl::kCatalogFileName));
}

void WriteDemoSources(const std::filesystem::path& source_dir,
                      const std::filesystem::path& code_image) {
  // Some of the file names contain a subfolder, such as CodePack/Manifest.json, so the parent
  // folder is created for each file.
  const auto write = [&](std::string_view file, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path path = source_dir / file;
    host::fs::CreateDirectories(path.parent_path());
    host::fs::WriteAtomic(path, bytes);
  };
  const std::string view = assets::WriteTemplate(DefaultLoadingViewTemplate());
  // The span only points into the view's text, which therefore has to stay alive until the write
  // returns.
  write(kLoadingViewSourceFile, {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()});
  // Positions 0 and 1 are manifest and blob only in the blob layout; in the per-item layout
  // position 1 would be the metadata image.
  auto code_pack = CodePackAssets(code_image, CodePackLayout::Blob);
  write(kCodePackManifestSourceFile, code_pack.at(0).second);
  write(kCodePackBlobSourceFile, code_pack.at(1).second);
}

}  // namespace corvane::player
