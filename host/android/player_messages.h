// Messages the Java side sends to a scene object by name through the engine player's Java
// class, delivered on the main thread to the object's components that receive them.
// Threading: SendMessage on any thread; delivery on the main thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::host::android {

// A component that takes the Java side's messages.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  // True when the component has the method.
  virtual bool ReceiveMessage(std::string_view method, const std::string& argument) = 0;
};

class PlayerMessages {
 public:
  // Sends `method` with `argument` to the active object named `object`: at the next frame's
  // posted work, every component of it that is a MessageReceiver receives it. A missing object
  // or method is a warning line, as the engine reports it.
  static void SendMessage(std::string object, std::string method, std::string argument);
};

}  // namespace corvane::host::android
