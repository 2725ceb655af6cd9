/*
 * Creates the processor of a socket connector and reports opens that end without a session.
 * OpenFailure turns a caught error into a NetException, and the two report functions tell the
 * handler about the end with a null session. Errors that no handler can receive go to the log.
 */
#include "network/basic_connector.h"

#include <boost/system/system_error.hpp>
#include <string>

#include "host/log/log.h"
#include "host/tasks/task.h"

namespace corvane::network {

std::shared_ptr<DefaultConnectProcessor> MakeSocketProcessor(const NetConfig& net_config,
                                                             std::int32_t len) {
  // A buffer claimed from the config wins, and `len` is then ignored.
  if (ByteBuffer* buffer = net_config.ClaimInitSizeByteBuffer()) {
    return std::make_shared<DefaultConnectProcessor>(NetWorkerPool::MakeStrand(), buffer);
  }
  return std::make_shared<DefaultConnectProcessor>(NetWorkerPool::MakeStrand(), len);
}

NetException OpenFailure(const std::exception_ptr& error) {
  ExceptionTypeDefine kind = ExceptionTypeDefine::SystemErr;
  try {
    // The rethrow lets the catch clauses sort the error by type; anything but a system_error keeps
    // SystemErr.
    std::rethrow_exception(error);
  } catch (const boost::system::system_error&) {
    kind = ExceptionTypeDefine::ExceptionOnConnect;
  } catch (...) {
  }
  return NetException(kind, host::ErrorMessage(error));
}

void ReportConnectFailure(const std::shared_ptr<IHandler>& handler, const NetException& exception) {
  if (!handler) return;
  // An exception from OnException is logged here, so OnClosed still follows.
  try {
    handler->OnException(nullptr, exception);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
  ReportConnectAbandoned(handler);
}

void ReportConnectAbandoned(const std::shared_ptr<IHandler>& handler) {
  if (!handler) return;
  try {
    handler->OnClosed(nullptr);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

void LogUnobservedOpenFailure(const std::exception_ptr& error) {
  host::log::Error(std::string(host::tasks::kUnobservedTaskPrefix) + host::ErrorText(error));
}

}  // namespace corvane::network
