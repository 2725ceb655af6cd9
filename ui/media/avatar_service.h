// The avatar service puts the picture at a URL into an image (as a sprite) or a raw image (as a
// texture): from a memory cache of recent pictures, else from the disk cache of earlier downloads
// ("AvatarCache/<md5 of the URL>.png" under the persistent data folder), else by downloading it
// with retries, showing a placeholder meanwhile. One live service, made on first use; it survives
// scene loads. Each call starts its own loading routine; for one target the latest call wins:
// an earlier routine still finishing never shows its picture over a later one's.
// Threading: main thread; the memory cache is also safe to use from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/engine/component.h"
#include "host/tasks/cancellation.h"
#include "host/tasks/routine.h"
#include "host/tasks/task.h"
#include "host/ui/picture.h"

namespace corvane::ui::media {

class AvatarService : public host::engine::ComponentOf<AvatarService> {
 public:
  using Progress = std::function<void(float progress)>;
  using SpritePtr = std::shared_ptr<const host::ui::Sprite>;
  using TexturePtr = std::shared_ptr<const host::ui::Texture>;

  // The live service; made (on an object "AvatarService" kept across scene loads) when none is.
  static AvatarService& Instance();

  // Settings the game may change on the instance.
  int MemoryCacheMaxEntries = 200;
  int DownloadTimeoutSeconds = 15;
  // Retries after the first download attempt when a call passes a negative count.
  int DefaultRetries = 2;
  std::string CacheFolderName = "AvatarCache";

  std::filesystem::path CacheFolder() const;
  // The MD5 of the URL's UTF-8 bytes as 32 lower-case hexadecimal digits.
  static std::string HashUrl(std::string_view url);

  // Starts loading `url` into `target` (an Image or a RawImage; other components get nothing)
  // and returns at once. `retries` < 0: DefaultRetries. Cancelling ends the load silently.
  void SetAvatar(host::engine::Component* target, std::string url, SpritePtr placeholderSprite = {},
                 TexturePtr placeholderTexture = {}, Progress onProgress = {}, int retries = -1,
                 host::tasks::CancellationToken cancellation = {});
  // The loading routine, not started, for a caller's own routine.
  host::tasks::Routine SetAvatarCoroutine(host::engine::Component* target, std::string url,
                                          SpritePtr placeholderSprite = {},
                                          TexturePtr placeholderTexture = {},
                                          Progress onProgress = {}, int retries = -1,
                                          host::tasks::CancellationToken cancellation = {});
  // Starts loading; the task completes once the routine has ended, whether the picture arrived,
  // every attempt failed or the load was cancelled. It fails (OperationCanceledException) when
  // the service is stopped or destroyed first.
  host::tasks::Task<void> SetAvatarAsync(host::engine::Component* target, std::string url,
                                         SpritePtr placeholderSprite = {},
                                         TexturePtr placeholderTexture = {},
                                         Progress onProgress = {}, int retries = -1,
                                         host::tasks::CancellationToken cancellationToken = {});

  // The memory cache, keyed by the exact URL, least recently used evicted first.
  SpritePtr GetFromMemoryCache(std::string_view url);
  void AddToMemoryCache(const std::string& url, SpritePtr sprite);
  std::size_t MemoryCacheCount() const;

  // A sprite over the whole texture, pivot at the centre, 100 pixels per unit.
  static SpritePtr SpriteFromTexture(TexturePtr texture);
  // An image gets the sprite; a raw image the texture, or without one the sprite's texture.
  // Destroyed targets and other components are left alone.
  static void ApplySprite(host::engine::Component* target, const SpritePtr& sprite,
                          const TexturePtr& texture);
  // The same with the placeholders; with neither, the picture is cleared.
  static void ApplyPlaceholder(host::engine::Component* target, const SpritePtr& sprite,
                               const TexturePtr& texture);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  // Which loading routine of a target is the latest: only that one may show pictures on it.
  std::uint64_t BeginLoad(const host::engine::Component& target);
  bool IsLatest(std::int64_t target_id, std::uint64_t load) const;
  void EndLoad(std::int64_t target_id, std::uint64_t load);

  host::tasks::Routine Load(host::engine::Ref<host::engine::Component> target, std::string url,
                            SpritePtr placeholderSprite, TexturePtr placeholderTexture,
                            Progress onProgress, int retries,
                            host::tasks::CancellationToken cancellation);

  struct CacheEntry {
    SpritePtr sprite;
    std::list<std::string>::iterator order;
  };
  mutable std::mutex cache_lock_;  // guards memory_cache_ and memory_order_ together
  std::unordered_map<std::string, CacheEntry> memory_cache_;
  std::list<std::string> memory_order_;  // most recent first

  std::uint64_t next_load_ = 0;
  std::unordered_map<std::int64_t, std::uint64_t> latest_load_;  // by the target's instance id
};

}  // namespace corvane::ui::media
