// Byte streams as the engine's loaders read them: readable, optionally seekable, closed once.
// `MemoryStream` is the read-only stream over bytes held in memory.
// Threading: a stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::host {

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Implementations close themselves when they go away.
  virtual ~Stream() = default;

  virtual bool CanRead() const = 0;
  virtual bool CanSeek() const = 0;
  virtual bool CanWrite() const = 0;
  virtual std::int64_t Length() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;

  // Copies up to buffer.size() bytes and returns how many; 0 means the end was reached (or the
  // buffer is empty). A read may return fewer bytes than asked before the end.
  virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
  // Returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual void Flush() {}
  // Read-only streams raise NotSupportedException.
  virtual void SetLength(std::int64_t length);
  virtual void Write(std::span<const std::uint8_t> buffer);

  // Closes the stream and releases what it holds. Only the first call does anything; reads and
  // seeks afterwards raise ObjectDisposedException.
  virtual void Dispose() noexcept = 0;
};

class MemoryStream final : public Stream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~MemoryStream() override { Dispose(); }

  bool CanRead() const override { return !disposed_; }
  bool CanSeek() const override { return !disposed_; }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t position) override;
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // A position past the end is allowed (reads there return 0); before the start is an IOException.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  void Dispose() noexcept override;

 private:
  void ThrowIfDisposed() const;
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
  bool disposed_ = false;
};

}  // namespace corvane::host
