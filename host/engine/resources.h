// Packaged resources by name: <packaged data folder>/Resources/<name>, else the same name with
// ".txt", ".json" or ".bytes" appended; the first file that exists is read. An absent resource
// is allowed (nullopt). Tests can put resources in memory, which win over files.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host::engine {

class Resources {
 public:
  // Text in the encoding its byte-order mark names, as UTF-8. A name that is empty, absolute
  // or climbs out of the folder ("..") finds nothing.
  static std::optional<std::string> LoadText(std::string_view name);
  static std::optional<std::vector<std::uint8_t>> LoadBytes(std::string_view name);

  static void SetForTest(std::string name, std::string text);
  static void SetBytesForTest(std::string name, std::vector<std::uint8_t> bytes);
  // Forgets what tests put in memory.
  static void ResetForTest();
};

}  // namespace corvane::host::engine
