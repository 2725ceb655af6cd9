/*
 * Checks a web request from sending to its final state, first against a local HTTP server and
 * files in a temporary folder, then through a transport the tests control. The tests send on the
 * main thread and run frames until the returned operation is done, because a worker's result lands
 * only when posted work runs; abort and destruction are checked without a frame in between, since
 * they complete the operation at once. Server faults cut or stall replies to reach the failure
 * results. The test transport parks its worker on a promise, so a test decides when the reply
 * comes.
 */
#include "host/http/web_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/tasks/task.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace corvane::host::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpFault;
using testing::HttpReply;
using testing::HttpServer;
using testing::RunFramesUntil;

// The digits repeat by position, so Digits(12) is "012345678901" and a lost or misplaced piece of
// a body shows up in a comparison.
std::string Digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

class WebRequestTest : public testing::EngineTest {
 protected:
  // Sends and runs frames until done.
  void Run(WebRequest& request) {
    auto operation = request.SendWebRequest();
    // A fatal failure here leaves only Run, not the test that called it, so the caller's later
    // lines still execute.
    ASSERT_TRUE(RunFramesUntil([&] { return operation->IsDone(); }));
    EXPECT_TRUE(request.IsDone());
  }
  HttpServer server;
  testing::TempDir dir;
};

TEST_F(WebRequestTest, GetIntoMemoryCompletesInTheFrameUpdate) {
  server.Serve("/config", "{\"code\":\"200\"}", "application/json");
  auto request = WebRequest::Get(server.Url("/config"));
  EXPECT_EQ(request->Result(), WebRequestResult::InProgress);
  EXPECT_EQ(request->DownloadProgress(), 0.0f);

  bool resumed = false;
  WebRequestResult seen = WebRequestResult::InProgress;
  // The coroutine reaches its captures through this lambda object, so `body` has to stay alive
  // until the task has finished; calling a temporary lambda would leave them dangling.
  auto body = [&]() -> tasks::Task<void> {
    co_await *request->SendWebRequest();
    resumed = true;
    seen = request->Result();
  };
  auto awaiting = body();
  EXPECT_FALSE(resumed);  // never inline: the reply comes from another thread
  ASSERT_TRUE(RunFramesUntil([&] { return resumed; }));
  EXPECT_TRUE(awaiting.IsCompletedSuccessfully());
  EXPECT_EQ(seen, WebRequestResult::Success);
  EXPECT_EQ(request->ResponseCode(), 200);
  EXPECT_EQ(request->Error(), "");
  EXPECT_EQ(request->Text(), "{\"code\":\"200\"}");
  // Counts the bytes of the body alone: {"code":"200"} is 14 characters, without headers.
  EXPECT_EQ(request->DownloadedBytes(), 14u);
  EXPECT_EQ(request->DownloadProgress(), 1.0f);
  EXPECT_EQ(request->EffectiveUrl(), server.Url("/config"));
}

TEST_F(WebRequestTest, ResultKinds) {
  server.Serve("/ok", "fine");
  server.Serve("/cut", Digits(1000));
  server.SetFault("/cut", HttpFault{.cut_after = 10});
  struct Case {
    std::string url;
    WebRequestResult result;
    long code;
    // For the Success row, an empty text means that the request must report no error.
    std::string error;  // empty: any non-empty text
  } cases[] = {
      {server.Url("/ok"), WebRequestResult::Success, 200, ""},
      {server.Url("/missing"), WebRequestResult::ProtocolError, 404, "HTTP/1.1 404 Not Found"},
      {server.Url("/cut"), WebRequestResult::ConnectionError, 200, ""},
      {"http://127.0.0.1:1/", WebRequestResult::ConnectionError, 0, ""},
      {"nonsense://x", WebRequestResult::ConnectionError, 0, ""},
  };
  for (const auto& c : cases) {
    auto request = WebRequest::Get(c.url);
    Run(*request);
    EXPECT_EQ(request->Result(), c.result) << c.url;
    EXPECT_EQ(WebRequestResultName(request->Result()), WebRequestResultName(c.result));
    EXPECT_EQ(request->ResponseCode(), c.code) << c.url;
    // Success is tested first because its row also has an empty `error`, which the next branch
    // would read as "some text is required".
    if (c.result == WebRequestResult::Success) {
      EXPECT_EQ(request->Error(), "");
    } else if (c.error.empty()) {
      EXPECT_NE(request->Error(), "") << c.url;
    } else {
      EXPECT_EQ(request->Error(), c.error);
    }
  }
}

TEST_F(WebRequestTest, WholeRequestTimeOut) {
  server.Serve("/slow", Digits(100));
  // The reply stalls short of its 100 bytes, which leaves the 0.2 second limit to end the request.
  server.SetFault("/slow", HttpFault{.cut_after = 5, .hang = true});
  auto request = WebRequest::Get(server.Url("/slow"));
  request->SetTimeout(0.2);
  EXPECT_EQ(request->Timeout(), 0.2);
  Run(*request);
  EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(request->Error(), "Request timeout");
  // A negative time-out is refused by the setter itself, while 0 stays valid as "none".
  EXPECT_THROW(request->SetTimeout(-1), ArgumentOutOfRangeException);
}

TEST_F(WebRequestTest, AbortAndDispose) {
  server.Serve("/hang", "x");
  server.SetFault("/hang", HttpFault{.cut_after = 0, .hang = true});
  auto request = WebRequest::Get(server.Url("/hang"));
  auto operation = request->SendWebRequest();
  // Waits until the server has seen the request, so that Abort meets a transfer under way and not
  // one still queued.
  ASSERT_TRUE(server.WaitForRequests("/hang", 1));
  request->Abort();
  // No frame has run since Abort, so the operation was completed inside that call.
  EXPECT_TRUE(operation->IsDone());
  EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(request->Error(), "Request aborted");
  // A request can be sent once; being aborted does not make it sendable again.
  EXPECT_THROW(request->SendWebRequest(), InvalidOperationException);

  auto unsent = WebRequest::Get(server.Url("/hang"));
  unsent->Dispose();
  EXPECT_THROW(unsent->SendWebRequest(), ObjectDisposedException);

  // Destroying a running request ends its worker; an awaiting task still completes.
  auto running = WebRequest::Get(server.Url("/hang"));
  // The operation is held apart from its request and stays usable after the request is destroyed,
  // which is how a waiting task can still finish.
  auto pending = running->SendWebRequest();
  running.reset();
  EXPECT_TRUE(pending->IsDone());
}

TEST_F(WebRequestTest, GetToFile) {
  server.Serve("/file", Digits(200000));
  auto path = dir / "out";
  // The folder is made beforehand because a request into a file does not create missing folders.
  fs::CreateDirectories(path);
  path /= "file.bin";
  // The earlier content must be gone afterwards: a body appended to it would fail the comparison
  // below.
  dir.Write("out/file.bin", "old content");
  auto request = WebRequest::GetToFile(server.Url("/file"), path);
  Run(*request);
  EXPECT_EQ(request->Result(), WebRequestResult::Success);
  // Null tells a request into a file from one in memory with an empty body, whose Data would point
  // to an empty vector.
  EXPECT_EQ(request->Data(), nullptr);
  EXPECT_EQ(request->Text(), std::nullopt);
  EXPECT_EQ(dir.Read("out/file.bin"), Digits(200000));
  EXPECT_EQ(request->DownloadedBytes(), 200000u);
}

TEST_F(WebRequestTest, FileOfAFailedRequestIsRemovedUnlessKept) {
  server.Serve("/cut", Digits(1000));
  server.SetFault("/cut", HttpFault{.cut_after = 100});
  for (bool remove : {true, false}) {
    auto path = dir / (remove ? "removed.bin" : "kept.bin");
    auto request = WebRequest::GetToFile(server.Url("/cut"), path, remove);
    Run(*request);
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    // The file exists exactly when removal was turned off: `remove` true leaves none, false leaves
    // what the cut transfer had stored.
    EXPECT_EQ(fs::FileExists(path), !remove);
  }
  // Uses the default removal setting: a whole reply with an error status must not leave its body
  // behind as if it were the wanted file.
  auto missing = WebRequest::GetToFile(server.Url("/missing"), dir / "404.bin");
  Run(*missing);
  EXPECT_EQ(missing->Result(), WebRequestResult::ProtocolError);
  EXPECT_FALSE(fs::FileExists(dir / "404.bin"));
}

TEST_F(WebRequestTest, WriteFailureIsADataProcessingError) {
  server.Serve("/file", Digits(1000));
  auto path = dir / "fail.bin";
  // Fails writes to this one path only, so the other file operations go on as usual.
  fs::SetFaultHookForTest([&](fs::Op op, const fs::Path& p) {
    if (op == fs::Op::Write && p == path) throw IOException("disk full");
  });
  auto request = WebRequest::GetToFile(server.Url("/file"), path);
  Run(*request);
  // The hook refers to the local `path`, so it is cleared before the test ends; it would also fail
  // later writes otherwise.
  fs::SetFaultHookForTest({});
  EXPECT_EQ(request->Result(), WebRequestResult::DataProcessingError);
  EXPECT_EQ(request->Error(), "disk full");
  EXPECT_FALSE(fs::FileExists(path));

  auto no_folder = WebRequest::GetToFile(server.Url("/file"), dir / "absent" / "x.bin");
  Run(*no_folder);
  EXPECT_EQ(no_folder->Result(), WebRequestResult::DataProcessingError);
  // Only the first request reached the server: the one with no folder to write into failed before
  // anything was fetched.
  EXPECT_EQ(server.RequestCount("/file"), 1u);
}

TEST_F(WebRequestTest, ReadsFileUrls) {
  // The file starts with the three-byte UTF-8 byte order mark, which Text is expected to drop.
  auto path = dir.Write("local.json", "\xEF\xBB\xBF{\"a\":1}");
  auto request = WebRequest::Get("file://" + path.string());
  Run(*request);
  EXPECT_EQ(request->Result(), WebRequestResult::Success);
  EXPECT_EQ(request->ResponseCode(), 0);
  EXPECT_EQ(request->Text(), "{\"a\":1}");

  auto absent = WebRequest::Get("file://" + (dir / "absent.json").string());
  Run(*absent);
  // A local file that cannot be found counts as a failed connection, not as a body that could not
  // be stored.
  EXPECT_EQ(absent->Result(), WebRequestResult::ConnectionError);
}

TEST_F(WebRequestTest, ABodyOverItsLimitIsADataProcessingError) {
  server.Serve("/big", Digits(5000));
  auto capped = WebRequest::Get(server.Url("/big"));
  capped->SetMaxBodyBytes(4096);
  EXPECT_EQ(capped->MaxBodyBytes(), 4096u);
  Run(*capped);
  EXPECT_EQ(capped->Result(), WebRequestResult::DataProcessingError);
  EXPECT_EQ(capped->Error(), "The response body exceeds the limit of 4096 bytes");
  // An in-memory request still has its vector after failing, but no part of the oversized body
  // remains in it.
  EXPECT_TRUE(capped->Data()->empty());

  auto roomy = WebRequest::Get(server.Url("/big"));
  // The limit is inclusive: 5000 bytes pass a limit of 5000, while the same body failed at 4096.
  roomy->SetMaxBodyBytes(5000);
  Run(*roomy);
  EXPECT_EQ(roomy->Result(), WebRequestResult::Success);
  EXPECT_EQ(roomy->Data()->size(), 5000u);
}

// A transport of the test's own: held until the test lets it go, or failing as told.
class TestTransport final : public Transport {
 public:
  // Runs on the worker. One object serves a single successful call, because setting `entered` a
  // second time would throw; a test that needs another held call makes a new transport.
  Response Get(const Request& request) override {
    ++calls;
    if (fail) throw std::bad_alloc();
    entered.set_value();
    release_future.wait();
    Response response;
    // Read only after the release, so an abort made while the worker was held is reported as
    // Cancelled.
    response.error =
        request.cancel.IsCancellationRequested() ? TransferError::Cancelled : TransferError::None;
    response.status = 200;
    response.body = {'o', 'k'};
    response.received = 2;
    return response;
  }
  // Atomic because the worker increments it while the test reads it from the main thread.
  std::atomic<int> calls{0};
  bool fail = false;
  std::promise<void> entered;
  std::promise<void> release;
  // Has to be declared after `release`, since members are initialised in declaration order and
  // this one takes its future from that promise.
  std::shared_future<void> release_future = release.get_future().share();
};

class WebRequestTransportTest : public testing::EngineTest {
 protected:
  void TearDown() override {
    // The transport is shared by the whole process, so libcurl's is put back before the next test
    // runs.
    WebRequest::SetTransport(nullptr);
    EngineTest::TearDown();
  }
};

TEST_F(WebRequestTransportTest, RequestsGoThroughTheTransportAndAbortWaitsForNoWorker) {
  auto transport = std::make_shared<TestTransport>();
  // Null as the previous transport stands for the default one, the same value that restores it.
  EXPECT_EQ(WebRequest::SetTransport(transport), nullptr);

  // The transport makes up the reply itself, so nothing has to listen at this address.
  auto served = WebRequest::Get("http://127.0.0.1:9/x");
  auto done = served->SendWebRequest();
  ASSERT_EQ(transport->entered.get_future().wait_for(30s), std::future_status::ready);
  transport->release.set_value();
  ASSERT_TRUE(RunFramesUntil([&] { return done->IsDone(); }));
  EXPECT_EQ(served->Result(), WebRequestResult::Success);
  EXPECT_EQ(served->Text(), "ok");

  // The worker is held inside the transport: the abort returns at once all the same.
  auto held_transport = std::make_shared<TestTransport>();
  WebRequest::SetTransport(held_transport);
  auto held = WebRequest::Get("http://127.0.0.1:9/y");
  auto operation = held->SendWebRequest();
  ASSERT_EQ(held_transport->entered.get_future().wait_for(30s), std::future_status::ready);
  held->Abort();
  EXPECT_TRUE(operation->IsDone());
  EXPECT_EQ(held->Error(), "Request aborted");
  // Destroys the request while its worker is still inside Get, so the late result has to cope with
  // its request being gone.
  held.reset();
  // Without this the worker would wait on the future for ever.
  held_transport->release.set_value();
  corvane::testing::RunFrames(2);
}

TEST_F(WebRequestTransportTest, ATransportFailureEndsTheRequestNotTheProcess) {
  auto transport = std::make_shared<TestTransport>();
  transport->fail = true;
  WebRequest::SetTransport(transport);
  auto request = WebRequest::Get("http://127.0.0.1:9/x");
  auto done = request->SendWebRequest();
  ASSERT_TRUE(RunFramesUntil([&] { return done->IsDone(); }));
  EXPECT_EQ(request->Result(), WebRequestResult::DataProcessingError);
  // The exception thrown on the worker is caught there, and its what() text becomes the request's
  // error.
  EXPECT_EQ(request->Error(), "std::bad_alloc");
  EXPECT_EQ(transport->calls.load(), 1);
}

}  // namespace
}  // namespace corvane::host::http
