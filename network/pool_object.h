// The roots of the networking library's objects. NetObject stands for the platform's object
// type: what travels through a filter chain and what a session attribute holds, so a filter can
// test what it was given. IPoolObject is an object that a pool recycles; the pool keeps the
// flag that detects a second return. Thread-safe: the flag is atomic; Release runs on whoever
// gives the object back.
#pragma once

#include <atomic>

namespace corvane::network {

class ByteBuffer;
class INetMessage;

class NetObject {
 public:
  NetObject() = default;
  NetObject(const NetObject&) = delete;
  NetObject& operator=(const NetObject&) = delete;
  virtual ~NetObject() = default;
  // The two kinds a chain tells apart on every message, without the cost of a dynamic_cast.
  virtual ByteBuffer* AsByteBuffer() noexcept { return nullptr; }
  virtual INetMessage* AsNetMessage() noexcept { return nullptr; }
};

class IPoolObject : public NetObject {
 public:
  // Resets the object before it is reused; called by the pool it is given back to.
  virtual void Release() = 0;

 private:
  template <typename T>
  friend class NetWorkPool;
  // True while the object sits in a pool.
  std::atomic<bool> pooled_{false};
};

}  // namespace corvane::network
