// The contracts between the game, the connectors, the sessions and the processors.
//
// IChannel: a connection as the game sees it (every connector implements it). The asynchronous
// reads and writes are Boost.Asio coroutines; the buffer they are given is a pooled or
// processor-owned one, which outlives the operation.
// IHandler: the game's receiver of a connection's events; called on several threads (the
// receive and send loops, the thread that opens or closes), with no lock held.
// IConnector: the connector's parts that a session reaches (settings, processor, factory); set
// when the connector is built, before any session exists.
// IProcessor: drives one connector's session (registration and the data loops).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "network/byte_buffer.h"
#include "network/data_struct_factory.h"
#include "network/net_config.h"
#include "network/net_exception.h"
#include "network/net_message.h"

namespace corvane::network {

class IOSession;
class IFilterChainBuilder;

class IHandler {
 public:
  virtual ~IHandler() = default;
  // A failure of the connection. From the chain's tail, which closes the session right after;
  // with a null session for a connect failure before any session exists.
  virtual void OnException(IOSession* session, const NetException& exception) = 0;
  // The connection is up; before any data moves.
  virtual void OnOpen(IOSession* session) = 0;
  // The session has closed (null after a connect failure). Drop every reference to it: it goes
  // back to its pool and serves another connection later.
  virtual void OnClosed(IOSession* session) = 0;
  // One decoded message, now the handler's; it may give it back to the connection's factory.
  // Null when what reached the tail was not a message.
  virtual void DealMessage(IOSession* session, INetMessage* net_message) = 0;
};

class IChannel {
 public:
  virtual ~IChannel() = default;
  // The named filters each new session of this connector copies in front of the tail.
  virtual std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const = 0;
  virtual void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) = 0;
  virtual std::shared_ptr<IHandler> Handler() const = 0;
  virtual void SetHandler(std::shared_ptr<IHandler> handler) = 0;
  // Releases the transport and stops the connection; safe when nothing is open and repeated.
  virtual void Close() = 0;
  virtual void Open() = 0;
  // Reads what the transport delivers into the buffer's array from index 0; completes with the
  // count, 0 or less at the end of the connection.
  virtual boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) = 0;
  virtual bool ReadBuffer(ByteBuffer* byte_buffer) = 0;
  // Writes the buffer's [0, Count()).
  virtual bool WriteBuffer(ByteBuffer* byte_buffer) = 0;
  virtual boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) = 0;
};

class IProcessor;

class IConnector {
 public:
  virtual ~IConnector() = default;
  virtual const network::NetConfig& NetConfig() const = 0;
  virtual void SetNetConfig(network::NetConfig net_config) = 0;
  virtual std::shared_ptr<IProcessor> Processor() const = 0;
  virtual void SetProcessor(std::shared_ptr<IProcessor> processor) = 0;
  virtual std::shared_ptr<IDataStructFactory> DataStructFactory() const = 0;
  virtual void SetDataStructFactory(std::shared_ptr<IDataStructFactory> factory) = 0;
};

class IProcessor {
 public:
  virtual ~IProcessor() = default;
  // Starts moving data for the registered session.
  virtual void Execute() = 0;
  // Stops moving data.
  virtual void Cancel() = 0;
  virtual void RegisterSession(IOSession* session) = 0;
  // Forgets the session and fires its chain's closed event.
  virtual void RemoveSession(IOSession* session) = 0;
  // Writes synchronously through the session's channel.
  virtual void WriteBuffer(IOSession* session, ByteBuffer* byte_buffer) = 0;
};

}  // namespace corvane::network
