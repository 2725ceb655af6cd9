/*
 * Lends zeroed byte packs through one process-wide map from length to pool. A rent looks for the
 * pool under the shared lock and takes the exclusive lock just to add a missing one; a return
 * finds the pool again from the pack's own size.
 */
#include "network/bytes_pool.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "host/errors.h"
#include "network/net_work_pool.h"

namespace corvane::network {
namespace {

struct State {
  std::shared_mutex mutex;  // guards the map; the pools themselves are thread-safe
  std::unordered_map<std::int32_t, std::unique_ptr<NetWorkPool<BytesPack>>> byte_pack_pool;
};

State& TheState() {
  static State& state = *new State;  // reached from any thread until the process ends
  return state;
}

NetWorkPool<BytesPack>* FindPool(std::int32_t length) {
  State& state = TheState();
  std::shared_lock lock(state.mutex);
  const auto found = state.byte_pack_pool.find(length);
  // The raw pointer outlives the lock because entries are never erased and a rehash moves the
  // unique_ptr, not the pool it owns.
  return found == state.byte_pack_pool.end() ? nullptr : found->second.get();
}

}  // namespace

BytesPool::BytesPack::BytesPack(std::int32_t length) {
  if (length < 0) throw host::ArgumentOutOfRangeException("length");
  data_.assign(static_cast<std::size_t>(length), 0);
}

void BytesPool::BytesPack::Release() { std::fill(data_.begin(), data_.end(), std::uint8_t{0}); }

BytesPool::BytesPack* BytesPool::RentBytes(std::int32_t length) {
  if (length < 0) throw host::ArgumentOutOfRangeException("length");
  NetWorkPool<BytesPack>* pool = FindPool(length);
  if (pool == nullptr) {
    State& state = TheState();
    std::unique_lock lock(state.mutex);
    auto& slot = state.byte_pack_pool[length];
    // Looked at again because another thread may have added the pool after FindPool dropped its
    // shared lock: of two first rents of 64 bytes, the second finds the slot filled.
    if (!slot) {
      slot = std::make_unique<NetWorkPool<BytesPack>>([length] { return new BytesPack(length); });
    }
    pool = slot.get();
  }
  return pool->Acquire();
}

void BytesPool::ReturnBytes(BytesPack* bytes_pack) {
  if (bytes_pack == nullptr) return;
  NetWorkPool<BytesPack>* pool = FindPool(static_cast<std::int32_t>(bytes_pack->Data().size()));
  if (pool != nullptr) pool->Release(bytes_pack);
}

}  // namespace corvane::network
