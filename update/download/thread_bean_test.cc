/*
 * Runs ThreadBean with a handler on another thread and checks job order, survival of a throwing
 * job and stopping. Named jobs go in through addDownloadBean, and Recorder acts as the handler,
 * choosing by URL() whether to block, throw or note the name. The test thread polls the noted
 * names with PumpUntil, so Recorder is shared between two threads.
 */
#include "update/download/thread_bean.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "testing/log_capture.h"
#include "update/download/download_test_support.h"

namespace corvane::update::download {
namespace {

// A job that only carries a name for the test's handle.
class NamedBean final : public DownloadBean {
 public:
  explicit NamedBean(std::string name)
      : DownloadBean(std::move(name), {}, {}, {}, DownType::NONE, {}, nullptr) {}
  const std::string& MD5() const override { return md5_; }

 private:
  std::string md5_;
};

struct Recorder {
  // Guards `ran`, which the worker appends to while the test thread polls it through Ran().
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> first_started;
  std::shared_future<void> release;

  void Handle(const std::shared_ptr<DownloadBean>& job, int) {
    if (job->URL() == "block") {
      // A promise can be set once, so each Recorder can take only one "block" job.
      first_started.set_value();
      release.wait();
      return;
    }
    if (job->URL() == "throw") throw std::runtime_error("job broke");
    std::lock_guard lock(mutex);
    ran.push_back(job->URL());
  }
  std::vector<std::string> Ran() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

TEST(ThreadBeanTest, RunsPriorityJobsFirstEachQueueInOrderAndSurvivesAThrowingJob) {
  testing::LogCapture log;
  Recorder recorder;
  std::promise<void> release;
  recorder.release = release.get_future().share();
  ThreadBean worker([&](const auto& job, int index) { recorder.Handle(job, index); }, 2);
  worker.Start();
  worker.addDownloadBean(std::make_shared<NamedBean>("block"), false);
  // Waiting until "block" is running makes the order predictable: the jobs below all queue up
  // before the worker can pick one.
  recorder.first_started.get_future().wait();
  // Queued while the worker is busy.
  worker.addDownloadBean(std::make_shared<NamedBean>("n1"), false);
  worker.addDownloadBean(std::make_shared<NamedBean>("throw"), true);
  worker.addDownloadBean(std::make_shared<NamedBean>("p1"), true);
  worker.addDownloadBean(std::make_shared<NamedBean>("n2"), false);
  worker.addDownloadBean(std::make_shared<NamedBean>("p2"), true);
  release.set_value();
  // Four and not six: "block" and "throw" return or throw before their names are noted.
  ASSERT_TRUE(PumpUntil([] {}, [&] { return recorder.Ran().size() == 4; }));
  EXPECT_EQ(recorder.Ran(), (std::vector<std::string>{"p1", "p2", "n1", "n2"}));
  EXPECT_TRUE(log.Contains("DownloadLib worker 2 job failed: job broke"));

  // Idle again: a job after the queues ran dry still wakes it.
  worker.addDownloadBean(std::make_shared<NamedBean>("late"), false);
  ASSERT_TRUE(PumpUntil([] {}, [&] { return recorder.Ran().size() == 5; }));
  worker.Dispose();
  // A stopped worker takes no more jobs.
  worker.addDownloadBean(std::make_shared<NamedBean>("after"), true);
  EXPECT_EQ(recorder.Ran().size(), 5u);
}

// There are no expectations here; the test passes when each call returns, including a repeated
// Dispose and a Start after Dispose.
TEST(ThreadBeanTest, DisposeStopsAnIdleOrUnstartedWorker) {
  ThreadBean idle([](const auto&, int) {}, 0);
  idle.Start();
  idle.Dispose();
  idle.Dispose();
  ThreadBean never([](const auto&, int) {}, 1);
  never.Dispose();
  never.Start();  // stays stopped
}

}  // namespace
}  // namespace corvane::update::download
