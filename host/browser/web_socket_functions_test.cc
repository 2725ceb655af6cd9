// The page's function table: without a page every function is not implemented; an installed
// page receives each call with its arguments, and an entry it left empty is not implemented.
#include "host/browser/web_socket_functions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/errors.h"

namespace corvane::host::browser {
namespace {

// The bodies are empty because nothing here makes the page call back; the four functions serve as
// addresses, which the page's WS_Create compares with what it receives.
void OnOpen(std::uint32_t) {}
void OnBinary(std::uint32_t, const std::uint8_t*, std::int32_t) {}
void OnError(std::uint32_t, const char*) {}
void OnClose(std::uint32_t, std::int32_t, const char*) {}

// The values differ, so the byte found at `pos` shows whether the offset arrived: position 1 holds
// 2.
const std::uint8_t kBytes[] = {1, 2, 3, 4};

// Each function once, as the bridge calls them.
const std::vector<std::pair<std::string, std::function<void()>>>& EveryFunction() {
  // Held through a reference to a heap object that is not freed, so no destructor runs at exit.
  // Both tests share these calls and their arguments.
  static const auto& all = *new std::vector<std::pair<std::string, std::function<void()>>>{
      {"WS_Create", [] { WS_Create("ws://127.0.0.1:1/", "", OnOpen, OnBinary, OnError, OnClose); }},
      {"WS_GetState", [] { WS_GetState(7); }},
      {"WS_GetBufferedAmount", [] { WS_GetBufferedAmount(7); }},
      {"WS_Send_String", [] { WS_Send_String(7, "hi"); }},
      {"WS_Send_Binary", [] { WS_Send_Binary(7, kBytes, 1, 2); }},
      {"WS_Close", [] { WS_Close(7, 1000, "Bye!"); }},
      {"WS_Release", [] { WS_Release(7); }},
  };
  return all;
}

class WebSocketFunctionsTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too. The installed table is process-wide and its lambdas refer to a
  // finished test's locals, so it must not stay in place for the next test.
  void TearDown() override { InstallWebSocketFunctions(nullptr); }
};

TEST_F(WebSocketFunctionsTest, WithoutAPageEveryFunctionIsNotImplemented) {
  // A table left installed would turn the expected exceptions below into real calls, so the test
  // stops here if there is one.
  ASSERT_FALSE(HasWebSocketFunctions());
  for (const auto& [name, call] : EveryFunction()) {
    EXPECT_THROW(call(), NotImplementedException) << name;
  }
}

TEST_F(WebSocketFunctionsTest, AnInstalledPageReceivesEveryCallAndAnEmptyEntryIsNotImplemented) {
  // The lambdas capture this by reference and append to it, so it records both the arguments and
  // the order of the calls.
  std::vector<std::string> calls;
  auto page = std::make_shared<WebSocketFunctions>();
  page->WS_Create = [&](const char* url, const char* protocol, OnWebSocketOpenCallback on_open,
                        OnWebSocketBinaryCallback on_binary, OnWebSocketErrorCallback on_error,
                        OnWebSocketCloseCallback on_close) {
    EXPECT_TRUE(on_open == OnOpen && on_binary == OnBinary && on_error == OnError &&
                on_close == OnClose);
    calls.push_back(std::string("create ") + url + " [" + protocol + "]");
    return 7u;
  };
  page->WS_GetState = [&](std::uint32_t id) {
    calls.push_back("state " + std::to_string(id));
    return WebSocketStates::Closing;
  };
  page->WS_Send_String = [&](std::uint32_t id, const char* text) {
    calls.push_back("text " + std::to_string(id) + " " + text);
    return 0;
  };
  page->WS_Send_Binary = [&](std::uint32_t id, const std::uint8_t* buffer, std::int32_t pos,
                             std::int32_t length) {
    // With position 1 and length 2 this gives "2+2": first the byte at the offset, then the
    // length.
    calls.push_back("binary " + std::to_string(id) + " " + std::to_string(buffer[pos]) + "+" +
                    std::to_string(length));
    // A value other than 0 shows that the page's own result is returned unchanged.
    return -2;
  };
  page->WS_Close = [&](std::uint32_t id, std::uint16_t code, const char* reason) {
    calls.push_back("close " + std::to_string(id) + " " + std::to_string(code) + " " + reason);
  };
  page->WS_Release = [&](std::uint32_t id) { calls.push_back("release " + std::to_string(id)); };
  InstallWebSocketFunctions(page);
  ASSERT_TRUE(HasWebSocketFunctions());

  EXPECT_EQ(WS_Create("ws://127.0.0.1:1/", "", OnOpen, OnBinary, OnError, OnClose), 7u);
  EXPECT_EQ(WS_GetState(7), WebSocketStates::Closing);
  EXPECT_THROW(WS_GetBufferedAmount(7), NotImplementedException);  // left empty by this page
  EXPECT_EQ(WS_Send_String(7, "hi"), 0);
  EXPECT_EQ(WS_Send_Binary(7, kBytes, 1, 2), -2);
  WS_Close(7, 1000, "Bye!");
  WS_Release(7);
  // Seven calls leave six entries, because the one without a page function throws before anything
  // is recorded.
  EXPECT_EQ(calls, (std::vector<std::string>{"create ws://127.0.0.1:1/ []", "state 7", "text 7 hi",
                                             "binary 7 2+2", "close 7 1000 Bye!", "release 7"}));

  // `page` still owns the table here, so the exceptions below come from uninstalling it and not
  // from its destruction.
  InstallWebSocketFunctions(nullptr);
  EXPECT_FALSE(HasWebSocketFunctions());
  for (const auto& [name, call] : EveryFunction()) {
    EXPECT_THROW(call(), NotImplementedException) << name;
  }
}

}  // namespace
}  // namespace corvane::host::browser
