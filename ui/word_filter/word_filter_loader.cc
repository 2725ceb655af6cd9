/*
 * Fills the shared word table from word-list files or from comma-separated text. A file passes an
 * existence check and a bounded read, is decoded and converted to UTF-16, and goes to FilterHelper
 * for parsing; text passed in directly is cut into pieces that go to DataValidation one by one.
 * Both routes finish with one FilterDictSort for the whole batch. The blocking and the coroutine
 * loader share these steps and differ only in where the read runs and in the final callback.
 */
#include "ui/word_filter/word_filter_loader.h"

#include <array>
#include <memory>
#include <string>
#include <thread>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/text.h"
#include "ui/word_filter/case_map.h"
#include "ui/word_filter/data_validation.h"
#include "ui/word_filter/filter_helper.h"

namespace corvane::ui::word_filter {

namespace {

constexpr std::string_view kMissing = "[加载屏蔽词词库]文件不存在:";
constexpr std::string_view kEmpty = "[加载屏蔽词词库]文件内容为空:";

// The whole file, refusing one larger than the bound before reading past it.
std::vector<std::uint8_t> ReadBounded(const std::filesystem::path& path) {
  host::fs::FileStream stream(path);
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    const std::size_t read = stream.Read(chunk);
    if (read == 0) break;
    // Tested before the append, so the buffer never holds more than the bound: a file of exactly
    // 67108864 bytes passes, one more byte throws.
    if (bytes.size() + read > WordFilterLoader::kMaxWordListBytes)
      throw host::IOException("Word list file is larger than " +
                              std::to_string(WordFilterLoader::kMaxWordListBytes) +
                              " bytes: " + path.string());
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + read);
  }
  return bytes;
}

// Parses what was read; empty text is logged and skipped.
void Parse(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const std::string text = host::fs::DecodeText(bytes);
  // Tested after decoding, so a file that holds just a byte-order mark counts as empty too.
  if (text.empty()) {
    host::log::Info(std::string(kEmpty) + path.string());
    return;
  }
  FilterHelper::Instance().ReadToDict(host::text::Utf8ToUtf16(text));
}

bool Exists(const std::filesystem::path& path) {
  if (host::fs::FileExists(path)) return true;
  host::log::Error(std::string(kMissing) + path.string());
  return false;
}

// Reads on a thread of its own; the result completes the task on the main thread.
host::tasks::Task<std::vector<std::uint8_t>> ReadAsync(std::filesystem::path path) {
  host::tasks::TaskCompletionSource<std::vector<std::uint8_t>> source;
  // The thread is detached and outlives this call, so it owns its copies of the source and the
  // path and touches nothing on this stack.
  std::thread([source, path = std::move(path)]() mutable {
    try {
      source.TrySetResult(ReadBounded(path));
    } catch (...) {
      // An exception that left a thread function would terminate the process; stored in the task,
      // it is rethrown at the co_await instead.
      source.TrySetException(std::current_exception());
    }
  }).detach();
  return source.task();
}

void AddList(std::u16string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(u',', start);
    // For the last piece comma is npos, and substr clips the oversized count to the end. "ab,,c"
    // gives "ab", "" and "c"; a trailing comma gives a last empty piece, since substr accepts a
    // start equal to the size.
    DataValidation::AddFilterWord(text.substr(start, comma - start));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  DataValidation::FilterDictSort();
}

}  // namespace

void WordFilterLoader::LoadTextAssetListSync(
    const std::vector<std::filesystem::path>& full_path_list) {
  for (const std::filesystem::path& path : full_path_list)
    if (Exists(path)) Parse(path, ReadBounded(path));
  DataValidation::FilterDictSort();
}

host::tasks::Task<void> WordFilterLoader::LoadTextAssetListAsync(
    std::vector<std::filesystem::path> full_path_list, std::function<void()> callback) {
  for (const std::filesystem::path& path : full_path_list) {
    if (!Exists(path)) continue;
    // The next read starts only after this file is parsed, which keeps the list order. The list is
    // a by-value parameter, so it lives in the coroutine frame and `path` stays valid across the
    // suspension.
    const std::vector<std::uint8_t> bytes = co_await ReadAsync(path);
    Parse(path, bytes);
  }
  DataValidation::FilterDictSort();
  if (callback) callback();
}

void WordFilterLoader::AddGMFilterWord(std::u16string_view text) {
  if (text.empty()) return;
  AddList(text);
}

void WordFilterLoader::AddPreprocessGMFilterWord(std::u16string_view text) {
  if (text.empty()) return;
  // The lower-cased text lives until this statement ends, which covers the views AddList cuts from
  // it.
  AddList(ToLower(text));
}

}  // namespace corvane::ui::word_filter
