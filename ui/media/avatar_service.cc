/*
 * Loads the picture behind a URL into a UI component with one coroutine, Load, that tries memory,
 * then disk, then the network. SetAvatar, SetAvatarCoroutine and SetAvatarAsync all lead to it and
 * differ in who runs the routine and how its end is reported. Load takes a number for its target
 * from BeginLoad and shows a picture only while IsLatest agrees, but it fills the caches even when
 * a later load has taken over. Awake and OnDestroy maintain the single live instance that Instance
 * hands out.
 */
#include "ui/media/avatar_service.h"

#include <fmt/format.h>

#include <exception>

#include "host/crypto/crypto.h"
#include "host/engine/application.h"
#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/http/texture_web_request.h"
#include "host/http/url.h"
#include "host/log/log.h"
#include "host/ui/image.h"
#include "host/ui/texture2d.h"

namespace corvane::ui::media {

namespace {

using host::engine::Component;
using host::engine::Ref;
using host::http::WebRequestResult;

// The registration is a side effect of initialising this constant; nothing reads the value itself.
[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<AvatarService>("AvatarService");

// The live service. Main thread only; never destroyed at exit.
Ref<AvatarService>& Live() {
  static auto* live = new Ref<AvatarService>();
  return *live;
}

// Covers only errors of the connection or the protocol. A request that passes can still carry
// something that is no picture, so Load checks TextureContent separately.
bool Failed(WebRequestResult result) {
  return result == WebRequestResult::ConnectionError || result == WebRequestResult::ProtocolError;
}

void Show(Component* target, const AvatarService::SpritePtr& sprite,
          const AvatarService::TexturePtr& texture) {
  if (!target || !target->IsAlive()) return;
  // An Image uses the sprite alone, so a null sprite clears it even when a texture is given.
  if (auto* image = dynamic_cast<host::ui::Image*>(target)) {
    image->SetSprite(sprite);
  } else if (auto* raw = dynamic_cast<host::ui::RawImage*>(target)) {
    raw->SetTexture(texture ? texture : sprite ? sprite->texture() : nullptr);
  }
}

}  // namespace

AvatarService& AvatarService::Instance() {
  Ref<AvatarService>& live = Live();
  if (!live) {
    auto* go = host::engine::GameObject::Create("AvatarService");
    Object::DontDestroyOnLoad(go);
    go->AddComponent<AvatarService>();  // registers itself as it wakes
  }
  // `live` refers to the shared slot, so it now sees the component that Awake stored during
  // AddComponent.
  return *live;
}

void AvatarService::Awake() {
  Ref<AvatarService>& live = Live();
  if (live && live.get() != this) {
    // A second service removes its whole object and returns before touching the slot, so the first
    // one stays live.
    Destroy(gameObject());
    return;
  }
  live = this;
  host::fs::CreateDirectories(CacheFolder());
}

void AvatarService::OnDestroy() {
  // A duplicate is destroyed too, and it must not clear the slot of the service that is still in
  // use.
  if (Live().get() == this) Live() = nullptr;
}

std::filesystem::path AvatarService::CacheFolder() const {
  return host::engine::Application::persistentDataPath() / CacheFolderName;
}

std::string AvatarService::HashUrl(std::string_view url) {
  const auto digest =
      host::crypto::Md5(std::span(reinterpret_cast<const std::uint8_t*>(url.data()), url.size()));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  // Two digits per byte, high half first: the byte 0x9f gives "9f". The result has only
  // hexadecimal digits, so it can serve as a file name whatever the URL contains.
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

AvatarService::SpritePtr AvatarService::GetFromMemoryCache(std::string_view url) {
  if (url.empty()) return nullptr;
  std::lock_guard lock(cache_lock_);
  const auto it = memory_cache_.find(std::string(url));
  if (it == memory_cache_.end()) return nullptr;
  // Moves the node to the front without copying it. A splice keeps list iterators valid, so the
  // one stored in the entry needs no update.
  memory_order_.splice(memory_order_.begin(), memory_order_, it->second.order);
  return it->second.sprite;
}

void AvatarService::AddToMemoryCache(const std::string& url, SpritePtr sprite) {
  if (!sprite || url.empty()) return;
  std::lock_guard lock(cache_lock_);
  if (const auto it = memory_cache_.find(url); it != memory_cache_.end()) {
    // A known URL only becomes the most recent; its first sprite stays and the new one is dropped.
    memory_order_.splice(memory_order_.begin(), memory_order_, it->second.order);
    return;
  }
  // The list node must exist first, because the entry stores an iterator to it.
  memory_order_.push_front(url);
  memory_cache_.emplace(url, CacheEntry{std::move(sprite), memory_order_.begin()});
  // Compared as signed numbers: a negative limit would otherwise turn into a huge unsigned one and
  // nothing would be evicted. With a limit of 200, the 201st entry pushes out one.
  if (static_cast<long long>(memory_cache_.size()) > MemoryCacheMaxEntries &&
      !memory_order_.empty()) {
    // The key is read from the list's last node, so the map entry has to go before that node does.
    memory_cache_.erase(memory_order_.back());
    memory_order_.pop_back();
  }
}

std::size_t AvatarService::MemoryCacheCount() const {
  std::lock_guard lock(cache_lock_);
  return memory_cache_.size();
}

AvatarService::SpritePtr AvatarService::SpriteFromTexture(TexturePtr texture) {
  if (!texture) return nullptr;
  // Measured first, since the texture is moved away in the call below.
  const host::engine::Rect rect{0, 0, static_cast<float>(texture->width()),
                                static_cast<float>(texture->height())};
  return host::ui::Sprite::Create(std::move(texture), rect, {0.5f, 0.5f}, 100, 0,
                                  host::ui::SpriteMeshType::FullRect);
}

void AvatarService::ApplySprite(Component* target, const SpritePtr& sprite,
                                const TexturePtr& texture) {
  Show(target, sprite, texture);
}

void AvatarService::ApplyPlaceholder(Component* target, const SpritePtr& sprite,
                                     const TexturePtr& texture) {
  Show(target, sprite, texture);
}

// Numbers grow across all targets, so a later load of the same target replaces the earlier one's
// number. If loads 1 and 2 start on one target, the map holds 2 and load 1 may no longer show
// anything.
std::uint64_t AvatarService::BeginLoad(const Component& target) {
  const std::uint64_t load = ++next_load_;
  latest_load_[target.GetInstanceID()] = load;
  return load;
}

bool AvatarService::IsLatest(std::int64_t target_id, std::uint64_t load) const {
  const auto it = latest_load_.find(target_id);
  return it != latest_load_.end() && it->second == load;
}

void AvatarService::EndLoad(std::int64_t target_id, std::uint64_t load) {
  // Only the latest load removes the entry, which keeps the map from growing with each target ever
  // used. An older load that ends later finds another number, or no entry, and changes nothing.
  if (IsLatest(target_id, load)) latest_load_.erase(target_id);
}

void AvatarService::SetAvatar(Component* target, std::string url, SpritePtr placeholderSprite,
                              TexturePtr placeholderTexture, Progress onProgress, int retries,
                              host::tasks::CancellationToken cancellation) {
  StartCoroutine(SetAvatarCoroutine(target, std::move(url), std::move(placeholderSprite),
                                    std::move(placeholderTexture), std::move(onProgress), retries,
                                    std::move(cancellation)));
}

host::tasks::Routine AvatarService::SetAvatarCoroutine(
    Component* target, std::string url, SpritePtr placeholderSprite, TexturePtr placeholderTexture,
    Progress onProgress, int retries, host::tasks::CancellationToken cancellation) {
  // The raw pointer becomes a Ref before the routine first runs, so a target destroyed in between
  // is noticed at the top of Load.
  return Load(Ref<Component>(target), std::move(url), std::move(placeholderSprite),
              std::move(placeholderTexture), std::move(onProgress), retries,
              std::move(cancellation));
}

host::tasks::Task<void> AvatarService::SetAvatarAsync(
    Component* target, std::string url, SpritePtr placeholderSprite, TexturePtr placeholderTexture,
    Progress onProgress, int retries, host::tasks::CancellationToken cancellationToken) {
  host::tasks::TaskCompletionSource<void> done;
  const host::tasks::RoutineHandle handle = StartCoroutine(
      SetAvatarCoroutine(target, std::move(url), std::move(placeholderSprite),
                         std::move(placeholderTexture), std::move(onProgress), retries,
                         std::move(cancellationToken)),
      [done](host::tasks::RoutineEnd end, std::exception_ptr error) mutable {
        if (end == host::tasks::RoutineEnd::Finished) {
          done.TrySetResult();
        } else if (end == host::tasks::RoutineEnd::Failed && error) {
          done.TrySetException(error);
        } else {
          done.TrySetException(std::make_exception_ptr(host::OperationCanceledException(
              "The avatar service stopped before the avatar was loaded.")));
        }
      });
  // Not started (the service is inactive): the observer is never called.
  if (!handle.IsValid())
    done.TrySetException(std::make_exception_ptr(
        host::InvalidOperationException("The avatar service is not active.")));
  return done.task();
}

host::tasks::Routine AvatarService::Load(Ref<Component> target, std::string url,
                                         SpritePtr placeholderSprite, TexturePtr placeholderTexture,
                                         Progress onProgress, int retries,
                                         host::tasks::CancellationToken cancellation) {
  if (!target) co_return;
  // The routine may run on a caller's host: every step after a wait checks that the service
  // (whose fields it uses) is still alive.
  const Ref<AvatarService> self(this);
  // Taken while the target is alive; ending the load later needs only this number, not the
  // component.
  const std::int64_t target_id = target->GetInstanceID();
  const std::uint64_t load = BeginLoad(*target);
  struct EndGuard {
    Ref<AvatarService> self;
    std::int64_t target_id;
    std::uint64_t load;
    // Runs on every way out of the routine, including when it is dropped while waiting, and skips
    // the call if the service has gone.
    ~EndGuard() {
      if (self) self->EndLoad(target_id, load);
    }
  } end_guard{self, target_id, load};
  const auto show = [&](const SpritePtr& sprite, const TexturePtr& texture) {
    if (self && IsLatest(target_id, load)) ApplySprite(target.get(), sprite, texture);
  };
  const auto cancelled = [&] { return cancellation.IsCancellationRequested(); };

  if (url.empty()) {
    show(placeholderSprite, placeholderTexture);
    co_return;
  }
  if (SpritePtr cached = GetFromMemoryCache(url)) {
    // Without a texture, a raw image falls back to the texture of the cached sprite.
    show(cached, nullptr);
    co_return;
  }
  show(placeholderSprite, placeholderTexture);
  // Resolved here and not in the default argument, because DefaultRetries can be changed on the
  // instance.
  if (retries < 0) retries = DefaultRetries;
  const std::filesystem::path cache_path = CacheFolder() / (HashUrl(url) + ".png");

  // The disk cache.
  {
    // The file is read through the same kind of request as a download, so the routine can wait for
    // it frame by frame. If it cannot be read or holds no picture, control falls through to the
    // download.
    std::unique_ptr<host::http::WebRequest> request =
        host::http::GetTexture(host::http::ToFileUrl(cache_path));
    request->SendWebRequest();
    while (!request->IsDone()) {
      if (cancelled()) co_return;  // releasing the request ends it
      if (onProgress) onProgress(request->DownloadProgress());
      co_yield nullptr;
      if (!self) co_return;
    }
    if (!Failed(request->Result())) {
      if (std::optional<host::http::PngImage> image = host::http::TextureContent(*request)) {
        auto texture =
            std::make_shared<const host::ui::Texture2D>(std::string(), std::move(*image));
        SpritePtr sprite = SpriteFromTexture(texture);
        // Cached before showing and without asking who is latest, so a load that was overtaken
        // still saves the next one the work.
        AddToMemoryCache(url, sprite);
        show(sprite, texture);
        co_return;
      }
    }
  }

  int attempt = 0;
  bool success = false;
  // `attempt` is compared before it is raised, so 2 retries give attempts 1, 2 and 3, and 0
  // retries give one.
  while (attempt <= retries && !success) {
    ++attempt;
    if (cancelled()) co_return;
    std::unique_ptr<host::http::WebRequest> request = host::http::GetTexture(url);
    request->SetTimeout(DownloadTimeoutSeconds);
    request->SendWebRequest();
    while (!request->IsDone()) {
      if (cancelled()) {
        request->Abort();
        co_return;
      }
      if (onProgress) onProgress(request->DownloadProgress());
      co_yield nullptr;
      if (!self) co_return;
    }
    if (Failed(request->Result())) {
      host::log::Warning(fmt::format("Avatar download failed (attempt {}) url={} err={}", attempt,
                                     url, request->Error()));
      // Releases the finished request before the wait instead of holding it through the pause.
      request.reset();
      // The wait grows with the attempt: 0.2 s, 0.4 s, 0.6 s. It also follows the last failure,
      // before the final warning.
      co_yield host::tasks::WaitForSeconds(attempt * 0.2);
      if (!self) co_return;
      continue;
    }
    std::optional<host::http::PngImage> image = host::http::TextureContent(*request);
    request.reset();
    // The server answered but the content is no picture: it is retried with the same waits,
    // without a warning per attempt.
    if (!image) {
      co_yield host::tasks::WaitForSeconds(attempt * 0.2);
      if (!self) co_return;
      continue;
    }
    auto texture = std::make_shared<const host::ui::Texture2D>(std::string(), std::move(*image));
    SpritePtr sprite = SpriteFromTexture(texture);
    AddToMemoryCache(url, sprite);
    show(sprite, texture);
    // Encoding and writing come after showing, so a disk error cannot cost the user the picture.
    const std::vector<std::uint8_t> png = texture->EncodeToPNG();
    if (!png.empty()) {
      try {
        host::fs::WriteAtomic(cache_path, png);
      } catch (...) {
        // The picture is shown and kept in memory; the next start downloads it again.
      }
    }
    success = true;
  }
  if (!success)
    host::log::Warning(fmt::format(
        "AvatarService: failed to download avatar after {} retries, url={}", retries, url));
}

}  // namespace corvane::ui::media
