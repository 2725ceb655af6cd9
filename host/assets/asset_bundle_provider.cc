/*
 * Turns a bundle location into a loaded bundle. A remote URL is first downloaded into memory, a
 * local path is opened as a file stream, and both then go through the same stream load. One shared
 * BundleRequest carries the work: the download coroutine or the load's callback keeps it alive,
 * while the callbacks given to the handle hold it weakly. The stream passes to the finished
 * resource on success and is closed when the load fails.
 */
#include "host/assets/asset_bundle_provider.h"

#include "host/assets/resource_manager.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/http/url.h"
#include "host/http/web_request.h"
#include "host/tasks/task.h"

namespace corvane::host::assets {

namespace {

const bool kRegistered = ResourceProviderFactory::Register<AssetBundleProvider>();

// A bundle downloaded into memory is held whole; beyond this it is refused, not allocated.
constexpr std::uint64_t kMaxBundleBytes = 1u << 30;

// One bundle request: the download (when remote), then the load from the stream.
struct BundleRequest {
  ProvideHandle handle;
  std::string url;
  std::unique_ptr<http::WebRequest> download;
  tasks::AsyncOperationPtr download_operation;
  std::shared_ptr<Stream> stream;
  std::shared_ptr<AssetBundleCreateRequest> load;

  void Fail(std::exception_ptr error) { handle.Complete(std::any(), false, std::move(error)); }

  void StartLoad(const std::shared_ptr<BundleRequest>& self, std::shared_ptr<Stream> from) {
    // Kept here as well as in the bundle, because Loaded must close it on failure or hand it to
    // the resource.
    stream = std::move(from);
    load = AssetBundle::LoadFromStreamAsync(stream);
    load->Completed([self](AssetBundleCreateRequest& request) { self->Loaded(request); });
  }

  void Loaded(AssetBundleCreateRequest& request) {
    std::shared_ptr<AssetBundle> bundle = request.assetBundle();
    if (!bundle) {
      if (stream) stream->Dispose();
      Fail(std::make_exception_ptr(InvalidDataException("Unable to load the asset bundle. url=" +
                                                        std::string(http::WithoutQuery(url)))));
      return;
    }
    // Declared as the interface pointer on purpose: std::any matches exact types, so the cast in
    // Release would miss a shared_ptr to AssetBundleResource.
    std::shared_ptr<IAssetBundleResource> resource =
        std::make_shared<AssetBundleResource>(std::move(bundle), stream);
    handle.Complete(std::move(resource), true, nullptr);
  }

  void Downloaded(const std::shared_ptr<BundleRequest>& self) {
    // Taken out of the request, so the download is freed on return and the progress callback,
    // finding none, stays at 0.9.
    const auto request = std::move(download);
    if (request->Result() != http::WebRequestResult::Success) {
      Fail(std::make_exception_ptr(InvalidOperationException(
          "Asset bundle download failed. url=" + std::string(http::WithoutQuery(url)) +
          ", error=" + request->Error())));
      return;
    }
    const std::vector<std::uint8_t>* body = request->Data();
    // A missing body becomes an empty stream, which the loader rejects, so that failure is
    // reported by Loaded.
    StartLoad(self, std::make_shared<MemoryStream>(body ? *body : std::vector<std::uint8_t>{}));
  }
};

// Takes the pointer by value: the coroutine frame then owns the request while it is suspended,
// after Provide has returned.
tasks::Task<void> AwaitDownload(std::shared_ptr<BundleRequest> request) {
  co_await *request->download_operation;
  request->Downloaded(request);
}

}  // namespace

void AssetBundleResource::Unload() {
  // The bundle goes before the stream it reads from. Both pointers are cleared, so the
  // destructor's call after a Release does nothing.
  if (bundle_) {
    bundle_->Unload(true);
    bundle_.reset();
  }
  if (stream_) {
    stream_->Dispose();
    stream_.reset();
  }
}

void AssetBundleProvider::Provide(ProvideHandle handle) {
  auto request = std::make_shared<BundleRequest>(BundleRequest{handle, {}, {}, {}, {}, {}});
  request->url = handle.GetResourceManager().TransformInternalId(handle.Location());
  // Weak, because the request itself holds the handle. While a download runs there is no load to
  // finish, so the answer is false; once the load exists, Finish runs Loaded before the handle is
  // checked.
  handle.SetWaitForCompletionCallback([weak = std::weak_ptr<BundleRequest>(request)] {
    auto r = weak.lock();
    if (r && r->load) r->load->Finish();
    return !r || !r->handle.IsValid();
  });
  if (http::IsRemoteUrl(request->url)) {
    request->download = http::WebRequest::Get(request->url);
    request->download->SetMaxBodyBytes(kMaxBundleBytes);
    const auto& options = handle.Location()->Data();
    if (options && options->Timeout > 0) request->download->SetTimeout(options->Timeout);
    request->download_operation = request->download->SendWebRequest();
    handle.SetProgressCallback([weak = std::weak_ptr<BundleRequest>(request)] {
      auto r = weak.lock();
      return r && r->download ? r->download->DownloadProgress() * 0.9f : 0.9f;
    });
    AwaitDownload(request).Forget();
    return;
  }
  // Text that is not a file URL is used as a path. A missing file throws from here, out of
  // Provide, and not through Fail.
  std::filesystem::path path = http::FromFileUrl(request->url).value_or(request->url);
  request->StartLoad(request, std::make_shared<fs::FileStream>(path));
}

void AssetBundleProvider::Release(const ResourceLocation&, const std::any& asset) {
  const auto* resource = std::any_cast<std::shared_ptr<IAssetBundleResource>>(&asset);
  if (!resource || !*resource) return;
  if (auto* own = dynamic_cast<AssetBundleResource*>(resource->get())) own->Unload();
}

}  // namespace corvane::host::assets
