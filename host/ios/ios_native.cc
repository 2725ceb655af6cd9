/*
 * Stands in for the native side in both directions. Calls to the C functions are appended with
 * their arguments to one process-wide list guarded by a mutex, which tests read and clear.
 * Messages go the other way: they are posted to the scheduler, then offered on the main thread to
 * the components of the named object.
 */
#include "host/ios/ios_native.h"

#include <mutex>

#include "host/engine/game_object.h"
#include "host/log/log.h"
#include "host/tasks/scheduler.h"

namespace corvane::host::ios {
namespace {

struct State {
  std::mutex mutex;
  std::vector<NativeCall> calls;
};
// Never destroyed, so a call from another thread during process exit still finds a live mutex.
State& S() {
  static State& s = *new State;
  return s;
}

// A std::string must not be built from a null pointer.
std::string Text(const char* text) { return text ? text : "null"; }

void Record(NativeCall call) {
  std::lock_guard lock(S().mutex);
  S().calls.push_back(std::move(call));
}

void Deliver(const std::string& object, const std::string& method, const std::string& argument) {
  engine::GameObject* target = engine::GameObject::Find(object);
  if (!target) {
    log::Warning("SendMessage: object " + object + " not found!");
    return;
  }
  bool handled = false;
  for (engine::Component* c : target->GetAllComponents()) {
    auto* receiver = dynamic_cast<MessageReceiver*>(c);
    // The loop does not stop at the first taker: each living receiver gets the message, and one
    // acceptance is enough to avoid the warning.
    if (receiver && c->IsAlive() && receiver->ReceiveMessage(method, argument)) handled = true;
  }
  if (!handled) log::Warning("SendMessage: " + object + " has no receiver for " + method);
}

}  // namespace

std::vector<NativeCall> NativeSide::Calls() {
  std::lock_guard lock(S().mutex);
  return S().calls;
}

void NativeSide::SendMessage(std::string object, std::string method, std::string argument) {
  // The object is looked up at delivery, not here, so it may still be created or removed in
  // between.
  tasks::Scheduler::Post([object = std::move(object), method = std::move(method),
                          argument = std::move(argument)] { Deliver(object, method, argument); });
}

void NativeSide::ResetForTest() {
  std::lock_guard lock(S().mutex);
  S().calls.clear();
}

}  // namespace corvane::host::ios

extern "C" void pCallAssetUnZip(const char* zipFile, const char* targetPath) {
  corvane::host::ios::Record(
      {"pCallAssetUnZip",
       {corvane::host::ios::Text(zipFile), corvane::host::ios::Text(targetPath)}});
}

extern "C" void pGotoUrl(const char* tipWords, const char* okWords, const char* channelApkUrl) {
  corvane::host::ios::Record(
      {"pGotoUrl",
       {corvane::host::ios::Text(tipWords), corvane::host::ios::Text(okWords),
        corvane::host::ios::Text(channelApkUrl)}});
}

extern "C" void pSdkQuitGame(const char* quitInfo) {
  corvane::host::ios::Record({"pSdkQuitGame", {corvane::host::ios::Text(quitInfo)}});
}
