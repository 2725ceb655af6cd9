/*
 * Carries a message from whichever thread sends it to the main thread by posting a closure that
 * owns the three strings. The target is looked up by name only at delivery, so an object created
 * or removed after sending still counts.
 */
#include "host/android/player_messages.h"

#include "host/engine/game_object.h"
#include "host/log/log.h"
#include "host/tasks/scheduler.h"

namespace corvane::host::android {
namespace {

void Deliver(const std::string& object, const std::string& method, const std::string& argument) {
  engine::GameObject* target = engine::GameObject::Find(object);
  if (target == nullptr) {
    log::Warning("SendMessage: object " + object + " not found!");
    return;
  }
  bool handled = false;
  for (engine::Component* c : target->GetAllComponents()) {
    auto* receiver = dynamic_cast<MessageReceiver*>(c);
    // A receiver may destroy a later component of the list, so life is checked just before each
    // call.
    if (receiver && c->IsAlive() && receiver->ReceiveMessage(method, argument)) handled = true;
  }
  if (!handled) log::Warning("SendMessage: " + object + " has no receiver for " + method);
}

}  // namespace

void PlayerMessages::SendMessage(std::string object, std::string method, std::string argument) {
  tasks::Scheduler::Post([object = std::move(object), method = std::move(method),
                          argument = std::move(argument)] { Deliver(object, method, argument); });
}

}  // namespace corvane::host::android
