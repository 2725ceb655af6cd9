// What the download tests share: a loopback server, a temp folder, file helpers and a pump that
// runs a kit's or handler's per-frame update until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/crypto/crypto.h"
#include "host/fs/fs.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "update/download/download_bean.h"
#include "update/download/download_types.h"

namespace corvane::update::download {

// Bytes that differ at every offset of interest: no two 4-byte windows repeat.
inline std::string PatternBytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

inline std::string Md5Hex(std::string_view text) {
  auto digest =
      host::crypto::Md5(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return HexLower(digest);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  auto bytes = host::fs::ReadAllBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Calls `update` until `done` holds or 20 s of real time have passed (the results come from
// other threads).
inline bool PumpUntil(const std::function<void()>& update, const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    update();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// What a failure callback received.
struct Failure {
  DownLoadException kind;
  std::optional<std::string> text;
};

// Short time-outs and retry pauses, so fault rows finish quickly, yet long enough that a loaded
// machine (sanitizers, parallel tests) does not time out a healthy reply.
inline DownloadSettings FastSettings() {
  DownloadSettings s;
  s.large_headers_timeout = std::chrono::milliseconds(5000);
  s.large_stall_timeout = std::chrono::milliseconds(1000);
  s.single_stall_timeout = std::chrono::milliseconds(5000);
  s.part_attempts = 3;
  s.part_retry_pause = std::chrono::milliseconds(5);
  return s;
}

class DownloadTest : public testing::EngineTest {
 protected:
  testing::HttpServer server;
  testing::TempDir dir;
};

}  // namespace corvane::update::download
