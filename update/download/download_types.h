// The download library's shared vocabulary: the state of a large-file download or a backend, the
// failure kinds every failure callback receives, and the callback types of the kit.
// Threading: plain types.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::update::download {

enum class FileDownloadState : std::int32_t {
  STATE_NONE = 0,
  STATE_LOADING = 1,
  STATE_POSTPROCESSING = 2,
  STATE_OK = 3,
  STATE_FAILED = 4,
};

enum class DownLoadException : std::int32_t {
  DefaultException = 0,
  MD5InconsistentException = 1,
};

// A file's bytes; no value where the kit answers without downloading (empty arguments).
using OnLoadedBytes = std::function<void(std::optional<std::vector<std::uint8_t>> bytes)>;
// A failure's kind and text; the text may be absent.
using OnDownLoadError = std::function<void(DownLoadException kind, std::optional<std::string>)>;
using OnDownloadEnd = std::function<void()>;

// Time-outs and retry bounds of the default backend.
struct DownloadSettings {
  // Large-file requests: the wait for a response's headers, and the longest gap between body
  // bytes after them.
  std::chrono::milliseconds large_headers_timeout{20'000};
  std::chrono::milliseconds large_stall_timeout{5'000};
  // Single files: no byte for this long (headers included) fails the attempt.
  std::chrono::milliseconds single_stall_timeout{30'000};
  // A part fails after this many attempts in a row that brought no byte; the pause between two
  // of them starts here and doubles each time.
  int part_attempts = 5;
  std::chrono::milliseconds part_retry_pause{500};
};

}  // namespace corvane::update::download
