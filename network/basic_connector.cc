#include "network/basic_connector.h"

#include <string>

#include "host/log/log.h"
#include "host/tasks/task.h"

namespace corvane::network {

void ReportConnectFailure(const std::shared_ptr<IHandler>& handler, const NetException& exception) {
  if (!handler) return;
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
