/*
 * Caps the body when the request is made, and decodes it afresh on each later call, so callers
 * should keep the picture.
 */
#include "host/http/texture_web_request.h"

namespace corvane::host::http {

std::unique_ptr<WebRequest> GetTexture(std::string url) {
  auto request = WebRequest::Get(std::move(url));
  request->SetMaxBodyBytes(kMaxTextureBodyBytes);
  return request;
}

std::optional<PngImage> TextureContent(const WebRequest& request) {
  if (!request.IsDone() || request.Result() != WebRequestResult::Success) return std::nullopt;
  const std::vector<std::uint8_t>* body = request.Data();
  // Data is null when the request writes to a file.
  if (!body) return std::nullopt;
  return DecodePng(*body);
}

}  // namespace corvane::host::http
