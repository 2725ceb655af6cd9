// The texture web request: a GET (or a file:// read) of a picture into memory, decoded from PNG
// once it has succeeded. The request itself is a WebRequest (time-out, progress, abort,
// dispose); the body is capped, since a picture's bytes come from outside.
// Threading: main thread only, as WebRequest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/http/png.h"
#include "host/http/web_request.h"

namespace corvane::host::http {

// The most bytes a picture may have; a longer body fails the request (DataProcessingError).
inline constexpr std::uint64_t kMaxTextureBodyBytes = 32u << 20;

// A GET of the picture at `url`, kept in memory.
std::unique_ptr<WebRequest> GetTexture(std::string url);
// The picture of a request that succeeded; nothing while it runs, when it did not succeed or
// when its body is not a PNG within the limits of DecodePng.
std::optional<PngImage> TextureContent(const WebRequest& request);

}  // namespace corvane::host::http
