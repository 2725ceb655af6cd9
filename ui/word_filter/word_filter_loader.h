// WordFilterLoader: fills the word filter's table from word-list files and from comma-separated
// lists the game passes in. A word-list file is read whole (UTF-8 unless a byte-order mark says
// otherwise) and must not exceed kMaxWordListBytes; its first line is a header.
// Threading: main thread; the asynchronous load reads on a worker thread and parses on the main
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "host/tasks/task.h"

namespace corvane::ui::word_filter {

class WordFilterLoader {
 public:
  static constexpr std::uint64_t kMaxWordListBytes = 64ull << 20;

  WordFilterLoader() = delete;

  // Loads each file in order, then sorts the buckets. A missing file is logged as an error and
  // an empty one as information, and both are skipped; any other read failure (a file over
  // kMaxWordListBytes included) ends the load with that error.
  static void LoadTextAssetListSync(const std::vector<std::filesystem::path>& full_path_list);
  // The same, one file after another; then calls `callback` (when set). A read failure fails
  // the task and leaves the later files and the callback alone.
  static host::tasks::Task<void> LoadTextAssetListAsync(
      std::vector<std::filesystem::path> full_path_list, std::function<void()> callback);

  // Splits at every "," (nothing trimmed; empty pieces ignored) and adds each piece, then sorts.
  static void AddGMFilterWord(std::u16string_view text);
  // The same after lower-casing the whole text, so its words match.
  static void AddPreprocessGMFilterWord(std::u16string_view text);
};

}  // namespace corvane::ui::word_filter
