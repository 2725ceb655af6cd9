// A read-only, seekable stream over a local file, as the bundle loaders read files.
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/stream.h"

namespace corvane::host::assets {

class FileStream final : public Stream {
 public:
  // Opens `path` for reading (others may read it too). FileNotFoundException when absent,
  // UnauthorizedAccessException or IOException otherwise, each naming the path.
  explicit FileStream(const std::filesystem::path& path);
  ~FileStream() override { Dispose(); }

  bool CanRead() const override { return fd_ >= 0; }
  bool CanSeek() const override { return fd_ >= 0; }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t position) override { Seek(position, SeekOrigin::Begin); }
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // A position past the end is allowed (reads there return 0); before the start is an IOException.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  void Dispose() noexcept override;

 private:
  void ThrowIfDisposed() const;
  int fd_ = -1;
  std::int64_t position_ = 0;
  std::filesystem::path path_;
};

}  // namespace corvane::host::assets
