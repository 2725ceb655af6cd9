// "jar:file://<package>!/<entry>" URLs: a file inside a zip package, the form in which files
// packaged with an Android app are reached. The blocking client reads them with GetJar, so web
// requests take them like any other URL.
// Pure functions and a blocking read; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/http_client.h"

namespace corvane::host::http {

// Begins with "jar:" in any case.
bool IsJarUrl(std::string_view url) noexcept;

struct JarLocation {
  std::filesystem::path package;
  std::string entry;  // the entry name inside the package, percent-decoded
};
// The package and entry of a jar URL whose inner URL is a local file URL; nothing otherwise
// (another inner scheme, no "!/", an empty entry, a malformed escape).
std::optional<JarLocation> ParseJarUrl(std::string_view url);

// Runs a GET of a jar URL as Get does for other URLs: headers (status 0, the entry's size as the
// length), the body in pieces to on_data or into the response, progress, cancellation and the
// total time-out between pieces. A URL that names no readable entry ends as a Connection error.
Response GetJar(const Request& request);

}  // namespace corvane::host::http
