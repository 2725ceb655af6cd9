/*
 * Turns raw status reports into switch, fluctuation and recovery events. Reports from the platform
 * monitors and parsed status texts meet in NotifyStatus, which overwrites one pending slot under a
 * lock; the per-frame call takes that slot, compares its type with the applied one and then
 * applies, defers or drops it. Switches go through ApplySwitch, which updates the state before it
 * publishes. The instance must be owned by a shared_ptr before Bind, and Shutdown undoes the
 * subscriptions, which hold a plain pointer to it.
 */
#include "network/monitor/network_monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <typeinfo>

#include "host/code/type_name.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/main_thread.h"
#include "host/text.h"
#include "network/monitor/android_monitor.h"
#include "network/monitor/engine_monitor.h"
#include "network/monitor/network_monitor_bridge.h"

namespace corvane::network::monitor {
namespace {

// Main thread only.
std::shared_ptr<NetworkMonitor>& InstanceSlot() {
  // The slot itself is left on the heap, so exit does not run a monitor's teardown after the
  // engine objects it uses are gone.
  static std::shared_ptr<NetworkMonitor>& s = *new std::shared_ptr<NetworkMonitor>;
  return s;
}

// A decimal integer as the platform's integer parse takes it: white space around it, an optional
// sign, digits, in range.
bool TryParseInt32(std::string_view text, std::int32_t& value) {
  text = host::text::Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars accepts a minus but no plus, so the plus is removed by hand. Without this test
    // "+-5" would then be read as -5.
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Requiring the end of the text rejects "1.5", where parsing stops at the dot; 2147483648 fails
  // with a range error.
  return ec == std::errc() && ptr == end;
}

NetworkType ParseType(std::string_view field) {
  std::int32_t number = 0;
  // A text that parses as a number is settled here: "7" gives Unknown and is not tried as a name.
  if (TryParseInt32(field, number))
    return number >= 1 && number <= 4 ? static_cast<NetworkType>(number) : NetworkType::Unknown;
  field = host::text::Trim(field);
  for (NetworkType type : {NetworkType::Unknown, NetworkType::None, NetworkType::WiFi,
                           NetworkType::Cellular, NetworkType::Ethernet}) {
    if (host::text::EqualsIgnoreAsciiCase(field, NetworkTypeName(type))) return type;
  }
  return NetworkType::Unknown;
}

std::string ErrorText() { return host::ErrorText(std::current_exception()); }

}  // namespace

std::shared_ptr<NetworkMonitor> NetworkMonitor::Instance() {
  host::CheckMainThread("NetworkMonitor::Instance");
  if (const std::shared_ptr<NetworkMonitor>& existing = InstanceSlot()) return existing;
  // The constructor is private, which rules out make_shared. Bind follows as a separate step
  // because shared_from_this works only once a shared_ptr owns the object.
  std::shared_ptr<NetworkMonitor> monitor(new NetworkMonitor);
  monitor->Bind();
  try {
    monitor->RegisterDefaultMonitors();
  } catch (...) {
    monitor->Shutdown();  // nothing of the failed instance stays bound or subscribed
    throw;
  }
  InstanceSlot() = monitor;
  return monitor;
}

NetworkMonitor::~NetworkMonitor() {
  // The handlers capture a plain this, and a platform monitor or the static payload event can
  // outlive this object, so whatever is still attached is detached here.
  for (Registered& r : monitors_) r.monitor->OnStatusChanged().Detach(r.token);
  if (bound_) NetworkMonitorBridge::NativePayloadReceived().Detach(payload_token_);
}

void NetworkMonitor::Bind() {
  NetworkMonitorBridge::EnsureInstance()->SetMonitor(shared_from_this());
  payload_token_ = NetworkMonitorBridge::NativePayloadReceived().Attach(
      [this](const std::string& payload) { OnNativePayload(payload); });
  bound_ = true;
}

void NetworkMonitor::Unbind() {
  if (!bound_) return;
  bound_ = false;
  NetworkMonitorBridge::NativePayloadReceived().Detach(payload_token_);
  NetworkMonitorBridge* bridge = NetworkMonitorBridge::EnsureInstance();
  // The bridge may have been given another monitor since; that one is left in place.
  if (bridge->Monitor().get() == this) bridge->SetMonitor(nullptr);
}

void NetworkMonitor::RegisterMonitor(std::shared_ptr<IPlatformMonitor> monitor) {
  host::CheckMainThread("NetworkMonitor::RegisterMonitor");
  if (!monitor) return;
  auto same = [&](const Registered& r) { return r.monitor == monitor; };
  if (std::any_of(monitors_.begin(), monitors_.end(), same)) return;
  // Subscribed before the start, so a report raised while the monitor is starting lands in the
  // pending slot instead of being lost.
  const host::EventToken token = monitor->OnStatusChanged().Attach(
      [this](const NetworkStatus& status) { NotifyStatus(status); });
  monitors_.push_back({monitor, token});

  std::optional<NetworkStatus> initial;
  try {
    initial = monitor->StartMonitoring();
  } catch (...) {
    monitor->OnStatusChanged().Detach(token);
    monitors_.erase(std::find_if(monitors_.begin(), monitors_.end(), same));
    host::log::Error(fmt::format("NetworkMonitor register failed: {}", ErrorText()));
    throw;
  }
  if (!initial) return;
  // Set directly, without an event and without moving the throttle times. Those start at 0, so
  // with a throttle of 0.5 a change at 0.2 seconds still falls inside the first window.
  last_status_ = initial->Type;
  current_status_.Update(*initial);
  // The same type again next frame publishes nothing. A report that came while the monitor
  // started is newer and stays.
  std::lock_guard lock(pending_mutex_);
  if (!has_pending_.load(std::memory_order_relaxed)) {
    pending_status_.Update(*initial);
    has_pending_.store(true, std::memory_order_release);
  }
}

void NetworkMonitor::RegisterDefaultMonitors() {
  auto native = std::make_shared<AndroidMonitor>();
  try {
    RegisterMonitor(native);
  } catch (...) {
    host::log::Error(fmt::format(
        "Failed to register native monitor {}, falling back to EngineMonitor. Error: {}",
        host::code::Demangle(typeid(*native).name()), ErrorText()));
    // An error from this second registration leaves the handler and reaches Instance, which shuts
    // the half-made monitor down.
    RegisterMonitor(std::make_shared<EngineMonitor>());
  }
}

void NetworkMonitor::RegisterClient(ClientCallback callback, bool replace) {
  host::CheckMainThread("NetworkMonitor::RegisterClient");
  if (!callback) return;
  if (!replace && std::find(clients_->begin(), clients_->end(), callback) != clients_->end())
    return;
  auto next = replace ? std::make_shared<std::vector<ClientCallback>>()
                      : std::make_shared<std::vector<ClientCallback>>(*clients_);
  next->push_back(std::move(callback));
  clients_ = std::move(next);
}

void NetworkMonitor::UnregisterClient(const ClientCallback& callback) {
  host::CheckMainThread("NetworkMonitor::UnregisterClient");
  auto it = std::find(clients_->begin(), clients_->end(), callback);
  if (!callback || it == clients_->end()) return;
  auto next = std::make_shared<std::vector<ClientCallback>>(*clients_);
  next->erase(next->begin() + (it - clients_->begin()));
  clients_ = std::move(next);
}

void NetworkMonitor::OnNativePayload(std::string_view payload) {
  NotifyStatus(ParsePayload(payload));
}

const NetworkStatus& NetworkMonitor::ParsePayload(std::string_view payload) {
  std::string_view fields[5];
  std::size_t count = 0;
  if (!payload.empty()) {
    std::size_t start = 0;
    // At most five fields are taken and the rest is dropped: "None|1|lo|0|a|b|c" ends with the
    // signal 0 and the extra "a".
    while (count < 5) {
      const std::size_t bar = payload.find('|', start);
      fields[count++] = payload.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
  }
  std::int32_t signal = -1;
  // The parse may already have written a value before it fails, as with "1.5", which leaves 1
  // behind; hence the reset to -1.
  if (count < 4 || !TryParseInt32(fields[3], signal)) signal = -1;
  parse_status_.Update(count >= 1 ? ParseType(fields[0]) : NetworkType::Unknown,
                       count >= 2 && fields[1] == "1", fields[2], signal, fields[4]);
  return parse_status_;
}

void NetworkMonitor::Shutdown() {
  host::CheckMainThread("NetworkMonitor::Shutdown");
  const std::shared_ptr<NetworkMonitor> self = shared_from_this();  // a client may hold the last
  // The list is emptied before the first monitor is stopped, so a call that comes back into
  // Shutdown finds none to stop twice.
  std::vector<Registered> monitors = std::move(monitors_);
  monitors_.clear();
  for (Registered& r : monitors) {
    r.monitor->OnStatusChanged().Detach(r.token);
    try {
      r.monitor->StopMonitoring();
    } catch (...) {
      host::log::Error(fmt::format("NetworkMonitor stop failed: {}", ErrorText()));
    }
  }
  clients_ = std::make_shared<const std::vector<ClientCallback>>();
  Unbind();
  if (InstanceSlot() == self) InstanceSlot().reset();
}

void NetworkMonitor::NotifyStatus(const NetworkStatus& status) {
  std::lock_guard lock(pending_mutex_);
  pending_status_.Update(status);
  has_pending_.store(true, std::memory_order_release);
}

void NetworkMonitor::ProcessPendingStatus() {
  const auto now = static_cast<float>(host::engine::Time::realtimeSinceStartup());
  // The atomic flag lets a frame with nothing waiting skip the lock. It is set and cleared under
  // the mutex together with the slot, so a report that comes between is not lost.
  if (has_pending_.load(std::memory_order_acquire)) {
    {
      std::lock_guard lock(pending_mutex_);
      // Copied so that clients run without the lock; a client may call NotifyStatus during its
      // event, and that report waits for the next frame.
      taken_status_.Update(pending_status_);
      has_pending_.store(false, std::memory_order_relaxed);
    }
    ProcessStatusChange(taken_status_, now);
  }
  // Runs after the pending status, so a newer report decides first. With a throttle of 0.5 and a
  // switch at 10.0, a change deferred at 10.3 is applied in the first frame at or after 10.5.
  if (has_deferred_ && !(now - last_event_time_ < options_.ThrottleSeconds())) {
    has_deferred_ = false;
    if (deferred_status_.Type != last_status_) ApplySwitch(deferred_status_, now);
  }
}

void NetworkMonitor::ProcessStatusChange(const NetworkStatus& status, float now) {
  if (status.Type == last_status_) {
    has_deferred_ = false;  // back on the applied type: nothing is left to catch up on
    return;
  }
  // Leaving Unknown is exempt from the throttle, so the first real type is applied at once. Inside
  // the window the newest change replaces an older deferred one, and the applied type stays as it
  // is.
  if (last_status_ != NetworkType::Unknown && now - last_event_time_ < options_.ThrottleSeconds()) {
    deferred_status_.Update(status);
    has_deferred_ = true;
    if (now - last_switch_time_ < options_.FluctuationThresholdSeconds()) {
      fluctuation_event_.Update(NetworkEventType::Fluctuation, &current_status_, now);
      Publish(fluctuation_event_);
    }
    return;
  }
  ApplySwitch(status, now);
}

void NetworkMonitor::ApplySwitch(const NetworkStatus& status, float now) {
  has_deferred_ = false;
  // State is written before the first publish, so a client that reads CurrentStatus during its
  // call sees the new one.
  last_event_time_ = last_switch_time_ = now;
  last_status_ = status.Type;
  current_status_.Update(status);
  switch_event_.Update(NetworkEventType::Switch, &current_status_, now);
  Publish(switch_event_);
  // Moving from one connected type to another, such as WiFi to Ethernet, also gives a recovery; a
  // switch to None gives none.
  if (status.Type != NetworkType::None) {
    recovered_event_.Update(NetworkEventType::Recovered, &status, now);
    Publish(recovered_event_);
  }
}

void NetworkMonitor::Publish(const NetworkEvent& evt) {
  // Clients may register or unregister during their call, which replaces the list; the snapshot
  // keeps this walk valid, and a client added now first hears the next publish.
  const std::shared_ptr<const std::vector<ClientCallback>> snapshot = clients_;
  int errors = 0;
  for (const ClientCallback& client : *snapshot) {
    // A client unregistered by an earlier one during this publish is not called.
    if (clients_ != snapshot &&
        std::find(clients_->begin(), clients_->end(), client) == clients_->end())
      continue;
    try {
      (*client)(evt);
    } catch (...) {
      ++errors;
      host::log::Error(fmt::format("NetworkMonitor client error: {}", ErrorText()));
    }
  }
  if (errors > 0)
    host::log::Warning(
        fmt::format("NetworkMonitor publish completed with {} client errors.", errors));
}

}  // namespace corvane::network::monitor
