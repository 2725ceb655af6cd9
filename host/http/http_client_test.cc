/*
 * Runs the blocking `Get` against in-process HTTP and TLS servers and against file URLs, and
 * checks both the Response and what the server logged. Most tests put a body, a route or a fault
 * on the fixture's `server`, build a request with `For`, and call `Get` on the test's own thread
 * or through `Async`. Tests that cancel a transfer under way first wait until the server has
 * logged it. The connection limit, the refused option and the proxy variables belong to the whole
 * process and the allocation threshold to its thread, so a value left set would reach later tests.
 */
#include "host/http/http_client.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include "host/errors.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace {
// Allocations of at least this many bytes on the thread fail: shows what an allocation failure
// inside a libcurl callback does. Not under ThreadSanitizer: its own operator new must stay, or
// the prebuilt test server's hand-offs between threads read as races.
thread_local std::size_t t_fail_allocations_from = SIZE_MAX;

}  // namespace

#if !defined(__SANITIZE_THREAD__)
// Tells the allocation test that the replacement below is compiled in; without it that test skips
// itself.
#define CORVANE_FAILING_NEW 1
// Replaces the allocator of the whole test program, but the threshold is thread-local, so only a
// thread that lowered its own sees failures. A size of 0 asks malloc for 1 byte, because malloc(0)
// may return null, which would read as memory running out.
void* operator new(std::size_t size) {
  if (size >= t_fail_allocations_from) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so the plain and the sized delete must both go to free. The array
// forms call these by default.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace corvane::host::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HttpFault;
using testing::HttpReply;
using testing::HttpServer;

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The byte at offset i is the digit i % 10, so a test can work out what a slice must hold: offset
// 99 of Digits(100) is '9'.
std::string Digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Runs `f` on another thread; the result is awaited with a bound.
template <typename F>
auto Async(F f) {
  // Without launch::async the library may defer `f` until get(), and it would then run on the
  // waiting thread. The destructor of the returned future waits for `f` to end, so what `f`
  // captures by reference must be declared before that future.
  return std::async(std::launch::async, std::move(f));
}
template <typename T>
T Await(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  // Gives the result once, or raises again what the thread threw; the future is empty afterwards.
  return f.get();
}

// Each test gets a fresh fixture, and so its own server, request log and `hold_cancel`.
class HttpClientTest : public ::testing::Test {
 protected:
  Request For(std::string_view path) {
    Request r;
    r.url = server.Url(path);
    return r;
  }
  // Limits the host to one slot and takes it with a request to "/hold" that hangs until
  // `hold_cancel` is cancelled; "/other" answers "y".
  std::future<Response> HoldTheOnlySlot() {
    SetMaxConnectionsPerHost(1);
    server.Serve("/hold", "x");
    server.SetFault("/hold", HttpFault{.cut_after = 0, .hang = true, .times = 1});
    server.Serve("/other", "y");
    hold = For("/hold");
    hold.cancel = hold_cancel.Token();
    auto holding = Async([this] { return Get(hold); });
    // Once the server has logged the request, the one slot is surely taken, so a request the
    // caller makes next has to wait.
    EXPECT_TRUE(server.WaitForRequests("/hold", 1));
    return holding;
  }
  HttpServer server;
  tasks::CancellationSource hold_cancel;
  // A member, not a local, because the thread started by HoldTheOnlySlot still reads it after that
  // method has returned.
  Request hold;
};

TEST_F(HttpClientTest, GetsBodyStatusAndHeadersAndSendsCustomHeaders) {
  server.Route("/data", [](const testing::HttpRequestRecord&) {
    return HttpReply{200, "hello", "text/plain", {{"X-Tag", "7"}}};
  });
  // The query plays no part in finding the route "/data", but must reach the server in the target.
  Request r = For("/data?q=1");
  r.headers = {{"Referer", r.url}, {"Content-Type", "application/octet-stream"}};
  Response resp = Get(r);

  EXPECT_EQ(resp.error, TransferError::None);
  EXPECT_EQ(resp.error_text, "");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(Text(resp.body), "hello");
  EXPECT_EQ(resp.content_length, 5u);
  EXPECT_EQ(resp.received, 5u);
  EXPECT_EQ(resp.FindHeader("x-tag"), "7");
  EXPECT_EQ(resp.effective_url, r.url);

  auto log = server.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/data?q=1");
  EXPECT_EQ(log[0].Header("Referer"), r.url);
  EXPECT_EQ(log[0].Header("Content-Type"), "application/octet-stream");
  // Without `range` no Range header may go out.
  EXPECT_EQ(log[0].Header("Range"), "");
}

// Nothing is served at "/missing", so the server answers 404. The reply arrived whole, so `error`
// stays None, and a caller has to look at `status` as well.
TEST_F(HttpClientTest, ErrorStatusIsAResponseNotATransferError) {
  Response resp = Get(For("/missing"));
  EXPECT_EQ(resp.error, TransferError::None);
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.status_line, "HTTP/1.1 404 Not Found");
}

TEST_F(HttpClientTest, ByteRanges) {
  server.Serve("/file", Digits(100));
  // Offsets are inclusive, so 10-19 is 10 bytes. A `last` past the end is sent as given and cut by
  // the server: 90-500 of 100 bytes yields offsets 90 to 99. A `first` equal to the length has
  // nothing to give and gets 416. In the last case the server ignores the range and sends all 100
  // bytes with status 200, so only 206 tells a caller that it holds the part it asked for.
  struct Case {
    ByteRange range;
    bool ignore_range;
    int status;
    std::string body;
    std::string header;
  } cases[] = {
      {{10, 19}, false, 206, Digits(100).substr(10, 10), "bytes=10-19"},
      {{95, std::nullopt}, false, 206, Digits(100).substr(95), "bytes=95-"},
      {{99, 99}, false, 206, "9", "bytes=99-99"},
      {{90, 500}, false, 206, Digits(100).substr(90), "bytes=90-500"},
      {{100, std::nullopt}, false, 416, "", "bytes=100-"},
      {{10, 19}, true, 200, Digits(100), "bytes=10-19"},
  };
  for (const auto& c : cases) {
    // Empties the log so that at(0) below is this case's request.
    server.ClearRequests();
    // The fault is not taken off again, so the case that uses it has to stay last in the table.
    if (c.ignore_range) server.SetFault("/file", HttpFault{.ignore_range = true});
    Request r = For("/file");
    r.range = c.range;
    Response resp = Get(r);
    EXPECT_EQ(resp.status, c.status) << c.header;
    EXPECT_EQ(Text(resp.body), c.body) << c.header;
    // The declared length is that of the part sent, not of the file: 5 for "bytes=95-".
    EXPECT_EQ(resp.content_length, c.body.size()) << c.header;
    EXPECT_EQ(server.Requests().at(0).Header("Range"), c.header);
  }
}

TEST_F(HttpClientTest, FollowsRedirectsUnlessTold) {
  server.Route("/old", [](const testing::HttpRequestRecord&) {
    return HttpReply{302, "moved", "text/plain", {{"Location", "/new"}}};
  });
  server.Serve("/new", "fresh");
  Response followed = Get(For("/old"));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(Text(followed.body), "fresh");
  EXPECT_EQ(followed.effective_url, server.Url("/new"));
  // Headers of the redirect itself must not be left among those of the final response.
  EXPECT_EQ(followed.FindHeader("Location"), std::nullopt);

  Request r = For("/old");
  r.follow_redirects = false;
  Response kept = Get(r);
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(Text(kept.body), "moved");
  // The one request for "/new" came from the first call; the second stopped at the 302 and kept
  // its body.
  EXPECT_EQ(server.RequestCount("/new"), 1u);
}

TEST_F(HttpClientTest, RedirectLoopAndRedirectToFileFail) {
  server.Route("/loop", [](const testing::HttpRequestRecord&) {
    return HttpReply{302, "", "text/plain", {{"Location", "/loop"}}};
  });
  Request loop = For("/loop");
  // Three redirects allowed means four requests: the first one and the three it leads to. The
  // fourth reply redirects again and ends the transfer.
  loop.max_redirects = 3;
  Response looped = Get(loop);
  EXPECT_EQ(looped.error, TransferError::Connection);
  EXPECT_EQ(server.RequestCount("/loop"), 4u);

  // A server must not be able to steer the client to a local file; the empty body below shows that
  // nothing was read from it.
  server.Route("/escape", [](const testing::HttpRequestRecord&) {
    return HttpReply{302, "", "text/plain", {{"Location", "file:///etc/hostname"}}};
  });
  Response escaped = Get(For("/escape"));
  EXPECT_EQ(escaped.error, TransferError::Connection);
  EXPECT_TRUE(escaped.body.empty());
}

TEST_F(HttpClientTest, StreamsBodyWithProgressAndCanStopAtHeaders) {
  // Long enough to arrive in several pieces, so that the order in which they are appended and the
  // growth of the progress count matter.
  std::string body = Digits(300000);
  server.Serve("/big", body);
  std::string streamed;
  std::vector<std::uint64_t> progress;
  Request r = For("/big");
  r.on_data = [&](std::span<const std::uint8_t> bytes) {
    streamed.append(bytes.begin(), bytes.end());
    return true;
  };
  r.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    EXPECT_EQ(total, body.size());
    progress.push_back(received);
  };
  Response resp = Get(r);
  EXPECT_EQ(resp.error, TransferError::None);
  // A body given to `on_data` is not kept in memory as well.
  EXPECT_TRUE(resp.body.empty());
  EXPECT_EQ(streamed, body);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), body.size());

  // A probe: learn the length, read no body.
  Request probe = For("/big");
  std::optional<std::uint64_t> length;
  // Status and declared length are already filled in when `on_headers` runs, so returning false
  // here learns the length at the cost of the headers alone. The transfer then reports Aborted,
  // which for a probe is the expected end.
  probe.on_headers = [&](const Response& head) {
    length = head.content_length;
    EXPECT_EQ(head.status, 200);
    return false;
  };
  probe.on_data = [&](std::span<const std::uint8_t>) -> bool {
    ADD_FAILURE() << "body read";
    return false;
  };
  Response probed = Get(probe);
  EXPECT_EQ(probed.error, TransferError::Aborted);
  EXPECT_EQ(length, body.size());
  EXPECT_EQ(probed.received, 0u);
}

TEST_F(HttpClientTest, ReceiverStopAndCallbackErrors) {
  server.Serve("/big", Digits(300000));
  Request stop = For("/big");
  stop.on_data = [](std::span<const std::uint8_t>) { return false; };
  Response stopped = Get(stop);
  EXPECT_EQ(stopped.error, TransferError::Aborted);

  Request raising = For("/big");
  // Thrown on the far side of libcurl's C code, the error must still leave `Get` with its own type
  // rather than turn into a Response.
  raising.on_progress = [](std::uint64_t, std::optional<std::uint64_t>) {
    throw std::runtime_error("disk full");
  };
  EXPECT_THROW(Get(raising), std::runtime_error);
}

// An error while the reply is stored (here: memory runs out for the body) ends the transfer
// without unwinding through libcurl, is raised by Get, and leaves the thread's handles fit for the
// next transfer.
TEST_F(HttpClientTest, AnAllocationFailureInsideLibcurlEndsTheTransferCleanly) {
#if !defined(CORVANE_FAILING_NEW)
  GTEST_SKIP() << "needs the failing operator new";
#endif
  // The body is 4 MiB and the threshold below 1 MiB, so storing the body must at some point ask
  // for a block that fails, while the small allocations of the set-up still succeed. The server's
  // copy is made before the threshold drops.
  server.Serve("/big", Digits(4 << 20));
  server.Serve("/small", "ok");
  t_fail_allocations_from = 1 << 20;
  EXPECT_THROW(Get(For("/big")), std::bad_alloc);
  // Put back before the next transfer, which runs on this same thread and so reuses the handles
  // the failed one left behind.
  t_fail_allocations_from = SIZE_MAX;
  Response next = Get(For("/small"));
  EXPECT_EQ(next.error, TransferError::None);
  EXPECT_EQ(Text(next.body), "ok");
}

TEST_F(HttpClientTest, MaxBodyBytesCapsTheBodyKeptInMemory) {
  server.Serve("/body", Digits(1000));
  // The body is 1000 bytes. A limit of 1000 lets it through, since only a length beyond the limit
  // is refused, and 999 stops it; 0 means no limit. The limit of 10 has no effect on a streamed
  // body.
  struct Case {
    std::uint64_t max;
    bool stream;
    TransferError error;
  } cases[] = {
      {0, false, TransferError::None},
      {1000, false, TransferError::None},
      {999, false, TransferError::BodyTooLarge},
      {10, true, TransferError::None},  // a streamed body is the receiver's to bound
  };
  for (const auto& c : cases) {
    Request r = For("/body");
    r.max_body_bytes = c.max;
    std::size_t streamed = 0;
    if (c.stream)
      r.on_data = [&](std::span<const std::uint8_t> bytes) {
        streamed += bytes.size();
        return true;
      };
    Response resp = Get(r);
    EXPECT_EQ(resp.error, c.error) << c.max;
    if (c.error == TransferError::BodyTooLarge) {
      EXPECT_EQ(resp.error_text, "The response body exceeds the limit of 999 bytes");
      EXPECT_TRUE(resp.body.empty()) << "refused at the declared length";
    } else {
      // One of the two is 0, depending on where the body went, so the sum checks both kinds of
      // case.
      EXPECT_EQ(resp.body.size() + streamed, 1000u) << c.max;
    }
  }

  // A body that declares no length is cut off as it passes the limit.
  server.Route("/undeclared", [](const testing::HttpRequestRecord&) {
    return HttpReply{200, Digits(100000), "application/octet-stream", {}};
  });
  server.SetFault("/undeclared", HttpFault{.cut_after = 100000});
  Request r = For("/undeclared");
  r.max_body_bytes = 5000;
  Response resp = Get(r);
  EXPECT_TRUE(resp.error == TransferError::BodyTooLarge) << TransferErrorName(resp.error);
  // The piece that would pass the limit must not be stored first and refused afterwards.
  EXPECT_LE(resp.body.size(), 5000u);
}

// For each option that guards a transfer, a refusal by libcurl must end `Get` before anything is
// sent, with an error that names the option.
TEST_F(HttpClientTest, FailsClosedWhenLibcurlRefusesASecurityOption) {
  server.Serve("/data", "secret");
  struct Case {
    long option;
    const char* name;
  } cases[] = {
      {CURLOPT_PROTOCOLS_STR, "PROTOCOLS_STR"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "REDIR_PROTOCOLS_STR"},
      {CURLOPT_SSL_VERIFYPEER, "SSL_VERIFYPEER"},
      {CURLOPT_SSL_VERIFYHOST, "SSL_VERIFYHOST"},
      {CURLOPT_PROXY, "PROXY"},
  };
  for (const auto& c : cases) {
    RefuseOptionForTest(c.option);
    Response resp = Get(For("/data"));
    // The refusal holds for the whole process, so it is lifted before the checks.
    RefuseOptionForTest(0);
    EXPECT_EQ(resp.error, TransferError::Connection) << c.name;
    EXPECT_EQ(resp.error_text, std::string("libcurl refused the option ") + c.name);
    EXPECT_TRUE(resp.body.empty()) << c.name;
  }
  // Counts over all five cases: not one of them reached the server. The request after it shows
  // that a refusal leaves nothing behind on the thread.
  EXPECT_EQ(server.RequestCount("/data"), 0u);
  EXPECT_EQ(Text(Get(For("/data")).body), "secret");
}

TEST_F(HttpClientTest, RefusesHeadersThatHoldLineBreaks) {
  // Sent as it stands, the first value would end its own header line and start another. A lone CR
  // or LF is refused too, and each string is tried both as a value and as a name.
  for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
    Request r = For("/data");
    r.headers = {{"X-Token", value}};
    EXPECT_THROW(Get(r), ArgumentException) << value;
    r.headers = {{value, "v"}};
    EXPECT_THROW(Get(r), ArgumentException) << value;
  }
  EXPECT_EQ(server.RequestCount("/data"), 0u);
}

TEST_F(HttpClientTest, ATransferReusesTheThreadsConnection) {
  server.Serve("/a", "1");
  // Idle connections belong to a thread, so all three transfers run on one worker, which starts
  // with none.
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(For("/a")).error, TransferError::None);
  });
  worker.join();
  auto log = server.Requests();
  ASSERT_EQ(log.size(), 3u);
  // The client's port stays the same only while the TCP connection does, so equal ports prove that
  // it was reused.
  EXPECT_EQ(log[1].remote_port, log[0].remote_port);
  EXPECT_EQ(log[2].remote_port, log[0].remote_port);
}

// The headers promise 1000 bytes and the connection ends after 100. Status 200 and the count of
// 100 are still reported, so a good status alone does not mean a whole body.
TEST_F(HttpClientTest, CutBodyIsAConnectionError) {
  server.Serve("/file", Digits(1000));
  server.SetFault("/file", HttpFault{.cut_after = 100});
  Response resp = Get(For("/file"));
  EXPECT_EQ(resp.error, TransferError::Connection);
  EXPECT_FALSE(resp.error_text.empty());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.received, 100u);
}

TEST_F(HttpClientTest, FaultsApplyToTheNextRequestsOnly) {
  server.Serve("/file", "abc");
  // The fault is used up after two requests, and the third gets the real file.
  server.SetFault("/file", HttpFault{.status = 503, .times = 2});
  EXPECT_EQ(Get(For("/file")).status, 503);
  EXPECT_EQ(Get(For("/file")).status, 503);
  Response third = Get(For("/file"));
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(Text(third.body), "abc");
}

TEST_F(HttpClientTest, TimeOuts) {
  server.Serve("/slow", "late");
  // The delay is far longer than the 10 s allowed at the end of the loop, so a call that waited
  // for the reply instead of its time-out would fail the test.
  server.SetFault("/slow", HttpFault{.delay = 30s});
  server.Serve("/stall", Digits(1000));
  // Sends the headers and 10 bytes, then goes silent, hence the 10 received bytes in the "/stall"
  // cases.
  server.SetFault("/stall", HttpFault{.cut_after = 10, .hang = true});

  // `text` is the expected error text; an empty one marks the case where no time-out may fire. In
  // the fourth case the headers arrive in time, so the 5000 ms limit is met and the 150 ms stall
  // limit ends the call.
  struct Case {
    std::string path;
    std::chrono::milliseconds headers, stall, total;
    std::string text;
    std::uint64_t received;
  } cases[] = {
      {"/slow", 150ms, 0ms, 0ms, "No response within 150 ms", 0},
      {"/slow", 0ms, 0ms, 150ms, "Request timed out after 150 ms", 0},
      {"/slow", 0ms, 100ms, 0ms, "", 0},  // the stall time-out starts with the body
      {"/stall", 5000ms, 150ms, 0ms, "No data received for 150 ms", 10},
      {"/stall", 0ms, 0ms, 200ms, "Request timed out after 200 ms", 10},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    Request r = For(c.path);
    r.headers_timeout = c.headers;
    r.stall_timeout = c.stall;
    r.total_timeout = c.total;
    if (c.text.empty()) {
      // Nothing bounds the wait for headers here: end it from outside.
      tasks::CancellationSource cancel;
      r.cancel = cancel.Token();
      auto f = Async([&] { return Get(r); });
      // Makes sure that the request is out and waiting for its headers when the cancel comes.
      ASSERT_TRUE(server.WaitForRequests(c.path, 1));
      cancel.Cancel();
      EXPECT_EQ(Await(f).error, TransferError::Cancelled);
      continue;
    }
    auto begun = std::chrono::steady_clock::now();
    Response resp = Get(r);
    EXPECT_EQ(resp.error, TransferError::Timeout) << c.text;
    EXPECT_EQ(resp.error_text, c.text);
    EXPECT_EQ(resp.received, c.received) << c.text;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
  }
}

TEST_F(HttpClientTest, CancelFromAnotherThread) {
  server.Serve("/stall", Digits(100));
  server.SetFault("/stall", HttpFault{.cut_after = 0, .hang = true});
  tasks::CancellationSource cancel;
  Request r = For("/stall");
  r.cancel = cancel.Token();
  auto f = Async([&] { return Get(r); });
  // The cancel has to hit a transfer that is already under way, not one that has yet to start.
  ASSERT_TRUE(server.WaitForRequests("/stall", 1));
  cancel.Cancel();
  Response resp = Await(f);
  EXPECT_EQ(resp.error, TransferError::Cancelled);
  EXPECT_EQ(resp.error_text, "Request cancelled");

  // Cancelled before the call: no request is made.
  Response again = Get(r);
  // `r` still holds the token of the cancelled source, which stays cancelled.
  EXPECT_EQ(again.error, TransferError::Cancelled);
  EXPECT_EQ(server.RequestCount("/stall"), 1u);
}

TEST_F(HttpClientTest, PerHostConnectionLimit) {
  auto holding = HoldTheOnlySlot();
  EXPECT_EQ(MaxConnectionsPerHost(), 1);

  // The host's one slot is taken: a second request waits and never reaches the server.
  Request timed = For("/other");
  // The headers time-out also covers the wait for a slot; the error text tells such a wait from a
  // server that is slow to answer.
  timed.headers_timeout = 150ms;
  Response waited = Get(timed);
  EXPECT_EQ(waited.error, TransferError::Timeout);
  EXPECT_EQ(waited.error_text, "Timed out waiting for a connection slot");

  tasks::CancellationSource wait_cancel;
  Request cancelled = For("/other");
  cancelled.cancel = wait_cancel.Token();
  auto waiting = Async([&] { return Get(cancelled); });
  // The cancel may come before or after the other thread starts to wait. Both must end as
  // Cancelled with nothing sent.
  wait_cancel.Cancel();
  EXPECT_EQ(Await(waiting).error, TransferError::Cancelled);
  EXPECT_EQ(server.RequestCount("/other"), 0u);

  // Another host (localhost is another name) has its own slots.
  Request elsewhere;
  // Slots are counted by the host name in the URL, not by its address, so the same server and port
  // under another name is not held up.
  elsewhere.url = "http://localhost:" + std::to_string(server.port()) + "/other";
  EXPECT_EQ(Get(elsewhere).status, 200);

  // A queued request runs once the slot frees.
  auto queued = Async([&] { return Get(For("/other")); });
  // Ending the held transfer gives its slot back, and that lets the queued request go.
  hold_cancel.Cancel();
  EXPECT_EQ(Await(holding).error, TransferError::Cancelled);
  EXPECT_EQ(Await(queued).status, 200);

  // The limit is process-wide and would otherwise slow or block later tests.
  SetMaxConnectionsPerHost(0);
  EXPECT_EQ(MaxConnectionsPerHost(), 0);
}

// Cancelling a request that waits for a slot must not deadlock with the source's wakers: a waker
// that changes the slots (here: the limit, which wakes every waiter) runs under the source's lock
// while the woken wait looks at the source.
TEST_F(HttpClientTest, CancellingASlotWaitEndsWhileTheSlotsChange) {
  auto holding = HoldTheOnlySlot();

  // A deadlock depends on how the two threads interleave, so the race is run 200 times.
  for (int i = 0; i < 200; ++i) {
    tasks::CancellationSource cancel;
    // Sets the limit to the value it already has: the slot stays taken, but each of the 50 calls
    // wakes the waiting request while the cancel is in progress.
    auto churn = cancel.Token().Register([] {
      for (int n = 0; n < 50; ++n) SetMaxConnectionsPerHost(1);
    });
    Request r = For("/other");
    r.cancel = cancel.Token();
    // Both futures are declared after `cancel`, `churn` and `r`, so their destructors join the
    // threads before the objects those threads use go away.
    auto waiting = Async([&] { return Get(r).error; });
    auto cancelling = Async([&] { cancel.Cancel(); });
    // `Await` would not do here: after a deadlock its get() would block for good, and so would the
    // destructors of the futures. _Exit leaves without running them.
    if (waiting.wait_for(10s) != std::future_status::ready) {
      // Deadlocked threads cannot be cleaned up.
      std::fprintf(stderr, "A cancelled slot wait never ended.\n");
      std::_Exit(1);
    }
    EXPECT_EQ(waiting.get(), TransferError::Cancelled);
  }
  EXPECT_EQ(server.RequestCount("/other"), 0u);
  hold_cancel.Cancel();
  EXPECT_EQ(Await(holding).error, TransferError::Cancelled);
  SetMaxConnectionsPerHost(0);
}

TEST_F(HttpClientTest, ConnectionRefused) {
  int port;
  {
    // Takes a port that was just in use and closes its server, so that nothing should be listening
    // there.
    HttpServer gone;
    port = gone.port();
  }
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  Response resp = Get(r);
  EXPECT_EQ(resp.error, TransferError::Connection);
  EXPECT_EQ(resp.status, 0);
  EXPECT_FALSE(resp.error_text.empty());
}

// libcurl reads the proxy for http URLs from the lower-case `http_proxy` only. Both spellings of
// no_proxy are cleared because either could exempt the test's host and hide the proxy.
TEST_F(HttpClientTest, EnvironmentProxyOnlyWhenAsked) {
  HttpServer proxy;
  proxy.Route("/", [](const testing::HttpRequestRecord&) { return HttpReply{200, "proxied"}; });
  server.Serve("/direct", "direct");
  ::setenv("http_proxy", proxy.Url("/").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  Response direct = Get(For("/direct"));
  EXPECT_EQ(Text(direct.body), "direct");
  EXPECT_TRUE(proxy.Requests().empty());

  Request asked = For("/direct");
  asked.proxy_from_environment = true;
  Get(asked);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // A client sends a proxy the full URL as the target, where a direct request carries only the
  // path. That is proof enough, so the reply itself is not checked.
  EXPECT_EQ(proxy.Requests()[0].target, server.Url("/direct"));
  ::unsetenv("http_proxy");
}

TEST(HttpClientFileTest, ReadsFileUrls) {
  testing::TempDir dir;
  auto path = dir.Write("local.txt", "on disk");
  Request r;
  r.url = "file://" + path.string();
  Response resp = Get(r);
  EXPECT_EQ(resp.error, TransferError::None);
  // A file has no HTTP status, so success shows only in `error`.
  EXPECT_EQ(resp.status, 0);
  EXPECT_EQ(Text(resp.body), "on disk");
  EXPECT_EQ(resp.content_length, 7u);

  r.url = "file://" + (dir / "absent.txt").string();
  EXPECT_EQ(Get(r).error, TransferError::Connection);
}

// A TLS server whose certificate no trusted authority signed.
void WriteSelfSignedCertificate(const std::filesystem::path& cert,
                                const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  // ASSERT macros return from the function they stand in, which therefore has to return void.
  ASSERT_NE(pkey, nullptr);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until an hour from now, so that the dates give no reason to refuse it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate is signed with its own key.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Names the address the test connects to, so the host name check has nothing to object to and
  // only the missing chain of trust is left.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(x, san, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // The signature covers the fields and the extension, so it has to come after all of them.
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST(HttpClientTlsTest, RefusesAnUntrustedPeer) {
  testing::TempDir dir;
  WriteSelfSignedCertificate(dir / "cert.pem", dir / "key.pem");
  httplib::SSLServer tls((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(tls.is_valid());
  bool served = false;
  tls.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    served = true;
    res.set_content("secret", "text/plain");
  });
  // Binding comes first because the URL needs the port. The loop below then waits until the server
  // is running, so that a refused connection cannot pass for a refused certificate.
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::yield();

  Request r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Response resp = Get(r);
  // The server is stopped and its thread joined before the checks, so `served` is read without a
  // race.
  tls.stop();
  thread.join();
  EXPECT_EQ(resp.error, TransferError::Connection);
  // Connection covers many failures; the text shows that it was the certificate.
  EXPECT_THAT(resp.error_text, HasSubstr("certificate"));
  EXPECT_TRUE(resp.body.empty());
  EXPECT_FALSE(served);
}

}  // namespace
}  // namespace corvane::host::http
