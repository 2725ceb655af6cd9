// The message factory of a connection: the codec builds incoming messages with it and gives
// sent messages back to it. DefaultDataStructFactory<T> pools the game's message class T.
// Thread-safe: the receive loop, the senders and the game build and give back at once.
#pragma once

#include <typeinfo>

#include "host/code/type_name.h"
#include "host/errors.h"
#include "network/net_message.h"
#include "network/net_work_pool.h"

namespace corvane::network {

class IDataStructFactory {
 public:
  virtual ~IDataStructFactory() = default;
  virtual INetMessage* BuildNetMessage() = 0;
  virtual void ReturnNetMessage(INetMessage* i_message) = 0;
};

template <typename T>
class DefaultDataStructFactory : public IDataStructFactory {
  static_assert(std::is_base_of_v<INetMessage, T>, "messages implement INetMessage");

 public:
  // A pooled message, else a new T from its parameterless constructor.
  INetMessage* BuildNetMessage() override { return net_work_pool_.Acquire(); }
  // Resets the message (its Release) and pools it. ArgumentNullException for null,
  // InvalidCastException for a message that is not a T, InvalidOperationException for one
  // already given back.
  void ReturnNetMessage(INetMessage* i_message) override {
    if (i_message == nullptr) throw host::ArgumentNullException("iMessage");
    // The exact type is the common case and costs one comparison.
    auto* message =
        typeid(*i_message) == typeid(T) ? static_cast<T*>(i_message) : dynamic_cast<T*>(i_message);
    if (message == nullptr) {
      throw host::InvalidCastException("The message is not a " + host::code::TypeName<T>());
    }
    net_work_pool_.Release(message);
  }

 private:
  NetWorkPool<T> net_work_pool_;
};

}  // namespace corvane::network
