// File URLs of local paths and back: the asset system names its packaged folder with one, and
// bundle locations may be either.
// Pure functions, thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::host::assets {

// "file://" and the absolute form of `path`, each byte outside the unreserved characters and
// "/" percent-encoded.
std::string ToFileUrl(const std::filesystem::path& path);
// The local path of a "file:" URL (scheme in any case, no host or "localhost"), percent-decoded;
// nothing for any other text or a malformed escape.
std::optional<std::filesystem::path> FromFileUrl(std::string_view url);
// An absolute http or https URL (scheme in any case).
bool IsRemoteUrl(std::string_view url);

}  // namespace corvane::host::assets
