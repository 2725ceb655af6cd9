/*
 * Downloads the manifest and turns each outcome, good or bad, into a load result. LoadAsync checks
 * the address, sends the request, checks the address it ended at and hands the body to
 * ReadManifest, which parses it and insists on a release version. Exceptions from sending and from
 * parsing are caught separately and carried on as error text.
 */
#include "update/release/startup_release_manifest_client.h"

#include <memory>
#include <optional>

#include "host/errors.h"
#include "host/http/web_request.h"
#include "host/json/json.h"
#include "host/text.h"
#include "startup/resource_security_runtime_config.h"

namespace corvane::update::release {

namespace {

using Result = StartupReleaseManifestLoadResult;

Result Failed(std::string_view error) { return Result(false, nullptr, error); }

constexpr std::string_view kNotTls =
    "manifest url must use HTTPS; plain HTTP is allowed only to a loopback host";

// A JSON null is reported like a missing version, while an array or a bare value is an error of
// kind. Conversion errors, such as a nested label, end in the same catch.
Result ReadManifest(std::string_view text) {
  try {
    const nlohmann::json j = host::json::Parse(text);
    if (j.is_null()) return Failed("manifest releaseVersion is empty");
    if (!j.is_object()) throw host::ArgumentException("JSON must represent an object type.");
    auto manifest = std::make_shared<StartupReleaseManifest>(j.get<StartupReleaseManifest>());
    if (host::text::IsBlank(manifest->releaseVersion))
      return Failed("manifest releaseVersion is empty");
    return Result(true, std::move(manifest), {});
  } catch (...) {
    return Failed(host::ErrorMessage(std::current_exception()));
  }
}

}  // namespace

host::tasks::Task<StartupReleaseManifestLoadResult> StartupReleaseManifestClient::LoadAsync(
    std::string manifest_url) {
  if (host::text::IsBlank(manifest_url)) co_return Failed("manifest url is empty");
  const std::string url = host::text::TrimCopy(manifest_url);
  if (!startup::IsKeyTransportUrl(url)) co_return Failed(kNotTls);

  std::unique_ptr<host::http::WebRequest> request;
  std::optional<std::string> error;
  try {
    // The limits below must be set before sending.
    request = host::http::WebRequest::Get(url);
    request->SetTimeout(RequestTimeoutSeconds);
    request->SetMaxBodyBytes(MaxManifestBytes);
    co_await *request->SendWebRequest();
  } catch (...) {
    error = host::ErrorMessage(std::current_exception());
  }
  // The request goes whatever happened; the result is read first.
  struct Release {
    // Declared after `request`, so it is destroyed first, while the pointer it refers to still
    // exists. The pointer is null when creating the request threw.
    std::unique_ptr<host::http::WebRequest>& request;
    ~Release() {
      if (request) request->Dispose();
    }
  } release{request};
  // Checked first, because `request` may be null after an exception and is dereferenced from here
  // on.
  if (error) co_return Failed(*error);
  if (request->Result() != host::http::WebRequestResult::Success)
    co_return Failed(request->Error());
  // A redirect must not leave TLS either.
  if (!startup::IsKeyTransportUrl(request->EffectiveUrl())) co_return Failed(kNotTls);
  // An absent body counts as an empty one.
  const std::string text = request->Text().value_or("");
  if (host::text::IsBlank(text)) co_return Failed("manifest content is empty");
  co_return ReadManifest(text);
}

}  // namespace corvane::update::release
