// A fake host page for tests of the browser bridge. It installs the page's WebSocket functions
// (host/browser) for its life and runs one script thread, as a page does; its sockets are real
// WebSocket clients (Beast) of loopback servers. Every callback comes on the script thread as a
// task of its own, never inside one of the page's functions, the way a browser fires events:
// open after the handshake; one binary callback per whole message, however many frames it came
// in; a failed or dropped connection is an error callback followed by a close (1006) unless the
// error's callback released the socket; a closing handshake ends in a close callback with the
// code and reason the server answered. A released socket calls back no more.
//
// Only "ws://" addresses of 127.0.0.1 connect; any other fails as an unreachable server does. A
// page function called off the script thread is refused (InvalidOperationException) and counted.
//
// Threading: Run, the records and the waits from any thread; the page's functions on the script
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

class FakeBrowserPage {
 public:
  FakeBrowserPage();
  // Uninstalls the functions, drops every socket and stops the script thread.
  ~FakeBrowserPage();
  FakeBrowserPage(const FakeBrowserPage&) = delete;
  FakeBrowserPage& operator=(const FakeBrowserPage&) = delete;

  // Runs `f` on the script thread and waits for it (bounded); its error is raised here.
  void Run(std::function<void()> f);
  std::thread::id ScriptThread() const;

  // The URLs and protocol texts sockets were made with, in order.
  std::vector<std::string> CreatedUrls() const;
  std::vector<std::string> Protocols() const;
  // Sockets made and not yet released.
  std::size_t LiveSockets() const;
  bool WaitForLiveSockets(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Page functions refused because they were called off the script thread.
  std::size_t OffThreadCalls() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::testing
