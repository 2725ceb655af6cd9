// Asset bundles: a small archive of named entries (text, bytes, templates) read from a readable,
// seekable stream. Loading reads the entry table and checks every entry's checksum in one
// streaming pass (holding one buffer, never the bundle); assets are read from the stream again
// when first asked for and kept until the bundle is unloaded. A stream that cannot be read, or
// data that is not a bundle, gives no bundle (and one warning line), never an error.
//
// Format (integers little-endian):
//   "CVAB", u32 version (1), u32 entry count,
//   per entry: u8 kind (1 text, 2 bytes, 3 template), u16 name length, name (UTF-8),
//              u64 offset from the start, u64 length, u32 CRC-32 of the data,
//   then the entries' data.
// AssetBundleWriter writes it.
//
// The bundle shares the stream with whoever made it; unloading drops the bundle's hold on it.
// Threading: main thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/text_asset.h"
#include "host/engine/game_object.h"
#include "host/stream.h"
#include "host/tasks/async_operation.h"

namespace corvane::host::assets {

enum class AssetBundleEntryKind : std::uint8_t { Text = 1, Bytes = 2, Template = 3 };

inline constexpr std::string_view kAssetBundleMagic = "CVAB";
inline constexpr std::uint32_t kAssetBundleVersion = 1;
inline constexpr std::uint32_t kMaxAssetBundleEntries = 65535;
inline constexpr std::size_t kMaxAssetBundleNameBytes = 1024;

class AssetBundleCreateRequest;

class AssetBundle {
 public:
  struct Entry {
    std::string name;
    AssetBundleEntryKind kind;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint32_t crc;
  };

  // Loads now; null when the stream cannot be read or holds no valid bundle.
  static std::shared_ptr<AssetBundle> LoadFromStream(std::shared_ptr<Stream> stream);
  // Loads in the next frame's update; reading the request's bundle earlier loads it at once.
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromStreamAsync(
      std::shared_ptr<Stream> stream);

  AssetBundle(const AssetBundle&) = delete;
  AssetBundle& operator=(const AssetBundle&) = delete;
  ~AssetBundle();

  bool IsLoaded() const noexcept { return loaded_; }
  // Entry names in archive order; empty once unloaded.
  std::vector<std::string> GetAllAssetNames() const;
  bool Contains(std::string_view name) const;
  const Entry* FindEntry(std::string_view name) const;

  // A text or bytes entry as a text asset; null when absent, of another kind, unreadable or
  // unloaded.
  std::shared_ptr<TextAsset> LoadTextAsset(std::string_view name);
  // A template entry built into a root template; null as above, or when it cannot be built.
  engine::Ref<engine::GameObject> LoadTemplate(std::string_view name);
  // The entry as the named asset type (TextAsset, GameObject; empty or Object: by its kind);
  // empty when it cannot be had.
  std::any LoadAsset(std::string_view name, std::string_view type);

  // Drops the entries and the stream; with `unload_all_loaded_objects`, the templates made from
  // it are destroyed too.
  void Unload(bool unload_all_loaded_objects);

 private:
  AssetBundle(std::shared_ptr<Stream> stream, std::vector<Entry> entries);
  // The verified data of an entry; raises when it cannot be read.
  std::vector<std::uint8_t> ReadEntry(const Entry& entry);

  std::shared_ptr<Stream> stream_;
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, std::shared_ptr<TextAsset>, std::less<>> texts_;
  std::map<std::string, engine::Ref<engine::GameObject>, std::less<>> templates_;
  bool loaded_ = true;
};

// An asynchronous bundle load: done in the next frame's update.
class AssetBundleCreateRequest final : public tasks::AsyncOperation {
 public:
  explicit AssetBundleCreateRequest(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  // The loaded bundle, null when loading failed; finishes the load at once when it is not done.
  std::shared_ptr<AssetBundle> assetBundle();
  // Calls `callback` once the load is done: at once when it already is.
  void Completed(std::function<void(AssetBundleCreateRequest&)> callback);
  // Loads now unless done.
  void Finish();

 private:
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<AssetBundle> bundle_;
  std::vector<std::function<void(AssetBundleCreateRequest&)>> completed_;
  bool finished_ = false;
};

// What a bundle provider gives: the loaded bundle. Providers complete a bundle request with a
// std::shared_ptr<IAssetBundleResource>, which is what the assets stored in it look for among
// their dependencies.
class IAssetBundleResource {
 public:
  virtual ~IAssetBundleResource() = default;
  virtual std::shared_ptr<AssetBundle> GetAssetBundle() = 0;
};

}  // namespace corvane::host::assets
