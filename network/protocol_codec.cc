/*
 * Holds what a decoder or encoder produces in a queue until the codec filter flushes it. The
 * encoder output owns pooled copies, the decoder output the messages themselves. What is still
 * queued at destruction goes back to the buffer pool, or to the message factory if there is one.
 */
#include "network/protocol_codec.h"

#include "host/errors.h"
#include "host/log/log.h"
#include "network/net_work_pool.h"

namespace corvane::network {

AdapterProtocolDecoderOutPut::AdapterProtocolDecoderOutPut(
    std::shared_ptr<IDataStructFactory> factory)
    : Queue(NetWorkPool<INetMessage>::BuildQueue()), factory_(std::move(factory)) {}

AdapterProtocolDecoderOutPut::~AdapterProtocolDecoderOutPut() {
  INetMessage* message = nullptr;
  while (Queue->TryDequeue(message)) Drop(message);
}

void AdapterProtocolDecoderOutPut::Drop(INetMessage* net_message) noexcept {
  if (!factory_) return;
  try {
    factory_->ReturnNetMessage(net_message);
  } catch (...) {
    // Drop is noexcept and also runs from the destructor, so an exception let out here would end
    // the program.
    host::log::Exception(std::current_exception());
  }
}

AdapterProtocolEncoderOutPut::AdapterProtocolEncoderOutPut()
    : Queue(NetWorkPool<ByteBuffer>::BuildQueue()) {}

AdapterProtocolEncoderOutPut::~AdapterProtocolEncoderOutPut() {
  ByteBuffer* buffer = nullptr;
  while (Queue->TryDequeue(buffer)) ByteBuffer::ReBackBuffer(buffer);
}

void AdapterProtocolEncoderOutPut::Write(ByteBuffer* byte_buffer) {
  if (byte_buffer == nullptr) throw host::ArgumentNullException("byteBuffer");
  ByteBuffer* copy = ByteBuffer::AllocByteBuffer(ByteBuffer::DefaultCapacity);
  try {
    copy->WriteData(*byte_buffer);
    copy->Flip();
  } catch (...) {
    ByteBuffer::ReBackBuffer(copy);
    throw;
  }
  Queue->Enqueue(copy);
}

// Leaves zero or one buffer as it is; buffers of 3 and 5 bytes become one of 8. If a write fails,
// the buffer in hand and the partial result go back to the pool, and those not yet dequeued stay
// queued.
void AdapterProtocolEncoderOutPut::MergeAll() {
  if (Queue->Count() < 2) return;
  ByteBuffer* joined = ByteBuffer::AllocByteBuffer(ByteBuffer::DefaultCapacity);
  ByteBuffer* buffer = nullptr;
  while (Queue->TryDequeue(buffer)) {
    try {
      joined->WriteData(*buffer);
    } catch (...) {
      ByteBuffer::ReBackBuffer(buffer);
      ByteBuffer::ReBackBuffer(joined);
      throw;
    }
    ByteBuffer::ReBackBuffer(buffer);
  }
  joined->Flip();
  Queue->Enqueue(joined);
}

}  // namespace corvane::network
