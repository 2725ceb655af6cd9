/*
 * Drives a ResourceManager through two hand-completed providers, so request, completion and
 * release can each be checked as a separate step. The usual subject is a text asset that depends
 * on a bundle: the bundle request appears first, and completing it brings up the asset request.
 * ManualProvider runs its on_provide hook before it records the request, so a hook that throws
 * leaves no entry in `requests`. Its `requests` and `released` lists only grow, which is why later
 * phases of a test read requests.back(). References are given back with explicit Release calls,
 * since dropping a handle releases nothing.
 */
#include "host/assets/resource_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "host/assets/test_support.h"
#include "host/assets/text_asset.h"
#include "host/tasks/routine.h"
#include "host/tasks/scheduler.h"
#include "host/tasks/worker_pool.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::assets {
namespace {

using test::ErrorOf;
using test::ErrorTypeOf;
using test::ManualProvider;
using TextHandle = AsyncOperationHandle<std::shared_ptr<TextAsset>>;

// Replaces each "version" in the id; 7 is the length of that word. In "Remote/version/a.bundle"
// the match is at 7, giving "Remote/1.2.3/a.bundle". The search resumes at the start of the
// inserted text, so `version` must not contain the word itself or the loop would not end.
std::string ReplaceVersion(std::string id, const std::string& version) {
  for (auto at = id.find("version"); at != std::string::npos; at = id.find("version", at))
    id.replace(at, 7, version);
  return id;
}

class ResourceManagerTest : public test::AssetsTest {
 protected:
  // The base SetUp resets the shared engine and asset state, so it runs before this fixture
  // registers its providers.
  void SetUp() override {
    AssetsTest::SetUp();
    rm_.AddProvider(bundles_);
    rm_.AddProvider(assets_);
  }

  // Completes the bundle request, then the asset request with `text`.
  void CompleteBoth(std::string_view text) {
    // An ASSERT in a helper leaves only the helper, not the calling test. The sizes must be
    // exactly 1, so call this once, before any other request has reached either provider.
    ASSERT_EQ(bundles_->requests.size(), 1u);
    bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
    ASSERT_EQ(assets_->requests.size(), 1u);
    assets_->requests[0].Complete(std::make_shared<TextAsset>("A", text), true, nullptr);
  }

  // Members are built in this order and destroyed in reverse, so the fixture's own pointers to
  // providers and locations go before the manager does.
  ResourceManager rm_;
  std::shared_ptr<ManualProvider> bundles_ = std::make_shared<ManualProvider>("bundles");
  std::shared_ptr<ManualProvider> assets_ = std::make_shared<ManualProvider>("assets");
  // Must stay above text_, whose initializer copies this pointer into its dependency list.
  LocationPtr bundle_ = std::make_shared<ResourceLocation>("Remote/version/a.bundle", "bundles",
                                                           "a", "IAssetBundleResource");
  LocationPtr text_ = std::make_shared<ResourceLocation>("Text/A", "assets", "Text/A", "TextAsset",
                                                         std::vector<LocationPtr>{bundle_});
};

TEST_F(ResourceManagerTest, ProvidesDependenciesFirstThroughTheTransform) {
  std::vector<std::string> seen;
  rm_.SetInternalIdTransformFunc([&](const LocationPtr& location) {
    return location ? ReplaceVersion(location->InternalId(), "1.2.3") : std::string();
  });
  // The hook runs inside ProvideResource, so `seen` is already filled when that call returns.
  bundles_->on_provide = [&](ProvideHandle& handle) {
    seen.push_back(handle.GetResourceManager().TransformInternalId(handle.Location()));
  };
  EXPECT_EQ(rm_.TransformInternalId(nullptr), "");

  TextHandle handle = rm_.ProvideResource<TextAsset>(text_);
  EXPECT_THAT(seen, ::testing::ElementsAre("Remote/1.2.3/a.bundle"));
  EXPECT_EQ(bundles_->requests[0].Type(), "IAssetBundleResource");
  // The asset provider is not asked until the bundle has completed, so the handle is still pending
  // here.
  EXPECT_TRUE(assets_->requests.empty());
  EXPECT_FALSE(handle.IsDone());

  bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
  ASSERT_EQ(assets_->requests.size(), 1u);
  const ProvideHandle& request = assets_->requests[0];
  EXPECT_EQ(request.Type(), "TextAsset");
  ASSERT_EQ(request.GetDependencies().size(), 1u);
  // The dependency arrives as the std::any the bundle provider completed with, so the cast must
  // name std::string exactly.
  EXPECT_EQ(std::any_cast<std::string>(request.GetDependencies()[0]), "bundle");

  assets_->requests[0].Complete(std::make_shared<TextAsset>("A", "hello"), true, nullptr);
  ASSERT_TRUE(handle.IsDone());
  EXPECT_EQ(handle.Status(), AsyncOperationStatus::Succeeded);
  EXPECT_EQ(handle.Result()->text(), "hello");
  EXPECT_EQ(handle.PercentComplete(), 1.0f);
}

TEST_F(ResourceManagerTest, SharesOneOperationAndReleasesWithTheLastReference) {
  TextHandle first = rm_.ProvideResource<TextAsset>(text_);
  CompleteBoth("hello");
  // Asking for a location that is already loaded joins the existing operation and adds a
  // reference: the count goes from 1 to 2 and no second bundle request is made.
  TextHandle second = rm_.ProvideResource<TextAsset>(text_);
  EXPECT_TRUE(first == second);
  EXPECT_EQ(second.ReferenceCount(), 2);
  EXPECT_EQ(bundles_->requests.size(), 1u);

  rm_.Release(first);
  // The count is now 1, so nothing is unloaded yet and the other handle still works.
  EXPECT_TRUE(assets_->released.empty());
  EXPECT_TRUE(second.IsValid());
  rm_.Release(second);
  // Dropping the last reference releases the asset and also the reference its operation held on
  // the bundle, which unloads in the same call.
  EXPECT_THAT(assets_->released, ::testing::ElementsAre("Text/A"));
  EXPECT_THAT(bundles_->released, ::testing::ElementsAre("Remote/version/a.bundle"));
  // Both handles named the same operation, so the final release through `second` invalidates
  // `first` too. Using or releasing it again raises an error and does not touch a count.
  EXPECT_FALSE(first.IsValid());
  EXPECT_EQ(ErrorOf([&] { (void)first.Status(); }),
            "InvalidOperationException: Attempting to use an invalid operation handle.");
  EXPECT_EQ(ErrorOf([&] { rm_.Release(first); }),
            "InvalidOperationException: Attempting to use an invalid operation handle.");

  TextHandle again = rm_.ProvideResource<TextAsset>(text_);
  // A released operation is not revived: the same location gets a new one, and the bundle is
  // requested a second time.
  EXPECT_FALSE(again == first);
  EXPECT_EQ(bundles_->requests.size(), 2u);
}

// A reference never given back keeps its operation held (the caller's leak) until a test reset.
TEST_F(ResourceManagerTest, AResetLetsGoOfOperationsNeverReleased) {
  // The temporary handle dies at the end of this statement without giving its reference back. A
  // weak pointer is kept so that the test itself does not keep the operation alive.
  std::weak_ptr<detail::Operation> op = rm_.ProvideResource<TextAsset>(text_).InternalOp();
  ASSERT_FALSE(op.expired());
  rm_.ResetForTest();
  EXPECT_TRUE(op.expired());
}

TEST_F(ResourceManagerTest, AFailingProviderCompletesTheHandleWithItsErrorOnce) {
  std::vector<std::string> handled;
  // The handler is set through a static call, so it is not tied to rm_. It captures the local
  // `handled` by reference and is usable only while this test body runs.
  ResourceManager::SetExceptionHandler(
      [&](const AsyncOperationHandle<>&, const std::exception_ptr& e) {
        handled.push_back(ErrorText(e));
      });
  TextHandle handle = rm_.ProvideResource<TextAsset>(text_);
  int completions = 0;
  handle.Completed([&](const AsyncOperationHandle<>& h) {
    ++completions;
    EXPECT_EQ(h.Status(), AsyncOperationStatus::Failed);
  });
  bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
  // This copy shares its state with the stored handle, so completing it here completes the one
  // request.
  ProvideHandle request = assets_->requests[0];
  EXPECT_TRUE(
      request.Complete(std::any(), false, std::make_exception_ptr(InvalidDataException("broken"))));
  // Only the first completion counts. The late success returns false and is dropped, which is why
  // the status below stays Failed and the result stays null.
  EXPECT_FALSE(request.Complete(std::make_shared<TextAsset>("A", "late"), true, nullptr));
  EXPECT_FALSE(request.IsValid());

  EXPECT_EQ(handle.Status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(ErrorText(handle.OperationException()), "InvalidDataException: broken");
  EXPECT_EQ(handle.Result(), nullptr);
  EXPECT_EQ(completions, 1);
  EXPECT_THAT(handled, ::testing::ElementsAre("InvalidDataException: broken"));
  int late = 0;
  // A callback added after completion runs before Completed returns; otherwise `late` would still
  // be 0 on the next line.
  handle.Completed([&](const AsyncOperationHandle<>&) { ++late; });
  EXPECT_EQ(late, 1);

  rm_.Release(handle);
  // A failed load has no result to hand back, so the asset provider gets no Release, but the
  // bundle loaded for it is still let go.
  EXPECT_TRUE(assets_->released.empty());
  EXPECT_THAT(bundles_->released, ::testing::ElementsAre("Remote/version/a.bundle"));
}

TEST_F(ResourceManagerTest, FailuresBeforeTheProviderCompletes) {
  corvane::testing::LogCapture log;
  // A provider that raises.
  assets_->on_provide = [](ProvideHandle&) { throw IOException("disk gone"); };
  // Nothing throws yet: the asset provider is first asked when the bundle completes on the next
  // line, and the manager turns the exception into a failed operation.
  TextHandle raised = rm_.ProvideResource<TextAsset>(text_);
  bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
  EXPECT_EQ(ErrorText(raised.OperationException()), "IOException: disk gone");
  EXPECT_TRUE(log.Contains("IOException: disk gone"));  // the default handler logs it

  // A dependency that fails: the asset's provider is never asked; the failure is reported once.
  assets_->on_provide = {};
  auto other_text = std::make_shared<ResourceLocation>("Text/B", "assets", "Text/B", "TextAsset",
                                                       std::vector<LocationPtr>{bundle_});
  // Releasing this handle also drops the bundle. Without it, the next request would join the
  // loaded bundle and there would be no new bundle request to fail.
  rm_.Release(raised);
  log.Clear();
  TextHandle blocked = rm_.ProvideResource<TextAsset>(other_text);
  bundles_->requests.back().Complete(std::any(), false,
                                     std::make_exception_ptr(IOException("no network")));
  EXPECT_EQ(ErrorText(blocked.OperationException()), "IOException: no network");
  // Still empty after both cases: in the first the hook threw before the request was recorded, in
  // the second the provider was not asked.
  EXPECT_TRUE(assets_->requests.empty());
  // The bundle operation and the asset operation waiting on it both fail with this error, yet it
  // is logged a single time.
  EXPECT_EQ(log.Count("IOException: no network"), 1u);

  // A location whose provider is not registered.
  auto orphan = std::make_shared<ResourceLocation>("x", "nobody", "x", "TextAsset");
  // An unknown provider id does not throw from ProvideResource. The caller gets a handle that has
  // already failed, so errors arrive the same way as for a failed load.
  TextHandle unknown = rm_.ProvideResource<TextAsset>(orphan);
  EXPECT_EQ(ErrorText(unknown.OperationException()),
            "InvalidOperationException: No provider is registered for the location. "
            "providerId=nobody, internalId=x");
}

TEST_F(ResourceManagerTest, AResultNobodyCanReceiveGoesBackToItsProvider) {
  TextHandle handle = rm_.ProvideResource<TextAsset>(text_);
  bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
  // The asset request is still open when its operation goes. The bundle is released right away,
  // without waiting for the asset provider to answer.
  rm_.Release(handle);
  EXPECT_THAT(bundles_->released, ::testing::ElementsAre("Remote/version/a.bundle"));
  // Still true, because this is the request's first completion. With no operation left to take the
  // result, ProvideHandle::Complete passes it to the provider's Release.
  EXPECT_TRUE(assets_->requests[0].Complete(std::make_shared<TextAsset>("A", "x"), true, nullptr));
  EXPECT_THAT(assets_->released, ::testing::ElementsAre("Text/A"));

  // A result of the wrong type fails the operation and is given back too.
  TextHandle wrong = rm_.ProvideResource<TextAsset>(text_);
  bundles_->requests.back().Complete(std::string("bundle"), true, nullptr);
  assets_->requests.back().Complete(std::string("not a text asset"), true, nullptr);
  EXPECT_EQ(wrong.Status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(ErrorTypeName(wrong.OperationException()), "InvalidCastException");
  // One entry is the orphaned result above, the other is the string that the operation did not
  // accept as a TextAsset.
  EXPECT_EQ(assets_->released.size(), 2u);
}

TEST_F(ResourceManagerTest, CompletedOperationsAndConversions) {
  // An empty error text means success and any other text means failure. A failed operation keeps
  // the result it was given, as "partial" shows below.
  auto ok = rm_.CreateCompletedOperation(7, "");
  EXPECT_EQ(ok.Status(), AsyncOperationStatus::Succeeded);
  EXPECT_EQ(ok.Result(), 7);
  ResourceManager::SetExceptionHandler({});
  auto failed = rm_.CreateCompletedOperation(std::string("partial"), "boom");
  EXPECT_EQ(failed.Status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(ErrorText(failed.OperationException()), "Exception: boom");
  EXPECT_EQ(failed.Result(), "partial");

  // Dropping the type keeps the same operation, so the two handles compare equal. Converting back
  // checks the type: int works, std::string raises InvalidCastException.
  AsyncOperationHandle<> untyped = ok;
  EXPECT_TRUE(untyped == ok);
  EXPECT_EQ(untyped.Convert<int>().Result(), 7);
  EXPECT_EQ(test::ErrorTypeOf([&] { (void)untyped.Convert<std::string>(); }),
            "InvalidCastException");
  EXPECT_FALSE(AsyncOperationHandle<>().IsValid());
}

// The handle is taken by value so that the coroutine frame owns a copy while suspended; a
// reference could outlive the caller's variable. A null asset becomes "none".
tasks::Task<std::string> AwaitText(TextHandle handle) {
  auto asset = co_await handle;
  co_return asset ? asset->text() : "none";
}

// `done` is written only after the routine resumes, so the caller's variable must outlive the
// routine.
tasks::Routine YieldUntilDone(AsyncOperationHandle<> handle, bool& done) {
  co_yield handle;
  done = handle.IsDone();
}

TEST_F(ResourceManagerTest, HandlesAreAwaitedAndYielded) {
  TextHandle handle = rm_.ProvideResource<TextAsset>(text_);
  tasks::Task<std::string> awaited = AwaitText(handle);
  tasks::RoutineHost host;
  bool yielded = false;
  host.Start(YieldUntilDone(handle, yielded));
  // Frames alone must not move either coroutine on while the load is pending.
  corvane::testing::RunFrames(2);
  EXPECT_FALSE(awaited.IsCompleted());
  EXPECT_FALSE(yielded);

  CompleteBoth("hello");
  EXPECT_EQ(awaited.Result(), "hello");  // resumed at completion
  // Unlike the awaiting task, which resumed inside the completion, the yielded routine needs
  // another frame before it looks at the handle again.
  corvane::testing::RunFrames(1);
  EXPECT_TRUE(yielded);

  // Awaiting an operation that fails gives the empty result, not an error.
  TextHandle failed = rm_.CreateCompletedOperationWithException(
      std::shared_ptr<TextAsset>(), std::make_exception_ptr(IOException("x")));
  EXPECT_EQ(AwaitText(failed).Result(), "none");
}

TEST_F(ResourceManagerTest, WaitingSynchronouslyDrivesDependenciesFirst) {
  std::vector<std::string> order;
  // The hook is set on the shared provider object, so it outlasts the loop's list of pointers.
  // `id` is captured by value because each callback needs its own.
  for (auto& provider : {bundles_, assets_}) {
    provider->on_provide = [&order, id = provider->ProviderId()](ProvideHandle& handle) {
      handle.SetWaitForCompletionCallback([&order, id, handle]() mutable {
        order.push_back(id);
        // Complete returns true for the first completion, which is also the answer the wait
        // callback owes: the request is now done.
        if (id == "bundles") return handle.Complete(std::string("bundle"), true, nullptr);
        return handle.Complete(std::make_shared<TextAsset>("A", "now"), true, nullptr);
      });
    };
  }
  TextHandle handle = rm_.ProvideResource<TextAsset>(text_);
  // The wait runs the bundle's callback first. That completion makes the manager ask the asset
  // provider, which registers the second callback, and the wait then runs it.
  EXPECT_TRUE(handle.WaitForCompletion());
  EXPECT_THAT(order, ::testing::ElementsAre("bundles", "assets"));
  EXPECT_EQ(handle.Result()->text(), "now");

  // A wait that cannot finish answers false once its bound passes instead of spinning.
  detail::Operation::SetWaitTimeoutForTest(std::chrono::milliseconds(20));
  // Without dependencies the request reaches the provider at once, so only the provider's own
  // callback decides how the wait ends.
  auto pending = std::make_shared<ResourceLocation>("P", "assets", "P", "TextAsset");
  int asked = 0;
  assets_->on_provide = [&asked](ProvideHandle& h) {
    // `asked` counts up from 0, so the comparison is false on each call and the request is never
    // reported as done.
    h.SetWaitForCompletionCallback([&asked] { return ++asked < 0; });
  };
  TextHandle never = rm_.ProvideResource<TextAsset>(pending);
  EXPECT_FALSE(never.WaitForCompletion());
  EXPECT_GT(asked, 1);  // asked again while it waited
  EXPECT_FALSE(never.IsDone());
  rm_.Release(never);
  // The bound is set by a static call and so is not tied to this fixture. It is given back here so
  // that the 20 ms do not carry over to other tests.
  detail::Operation::SetWaitTimeoutForTest({});
}

TEST_F(ResourceManagerTest, WaitingSynchronouslyRunsWhatWorkersPostToTheMainThread) {
  // A provider whose work ends on a worker, as a download does: the wait answers "not yet"
  // until the worker's result has been posted to the main thread and run there.
  bool posted_run = false;
  assets_->on_provide = [&posted_run](ProvideHandle& handle) {
    handle.SetWaitForCompletionCallback([&posted_run] { return posted_run; });
    // The worker only posts onward. Completing there would break the rule that operations are
    // completed on the main thread.
    tasks::WorkerPool::Post([&posted_run, handle]() mutable {
      tasks::Scheduler::Post([&posted_run, handle]() mutable {
        // The flag and the completion are set in one main-thread task, and the wait callback reads
        // the flag on that thread too, so a plain bool is enough.
        posted_run = true;
        handle.Complete(std::make_shared<TextAsset>("A", "from a worker"), true, nullptr);
      });
    });
  };
  auto location = std::make_shared<ResourceLocation>("W", "assets", "W", "TextAsset");
  TextHandle handle = rm_.ProvideResource<TextAsset>(location);
  EXPECT_TRUE(handle.WaitForCompletion());
  EXPECT_EQ(handle.Result()->text(), "from a worker");
  rm_.Release(handle);

  // Without a wait callback nothing asks to be asked again: the wait ends at once.
  assets_->on_provide = [](ProvideHandle&) {};
  auto frames_only = std::make_shared<ResourceLocation>("F", "assets", "F", "TextAsset");
  TextHandle later = rm_.ProvideResource<TextAsset>(frames_only);
  EXPECT_FALSE(later.WaitForCompletion());
  rm_.Release(later);
}

TEST_F(ResourceManagerTest, GroupsAndChainsHoldWhatTheyWaitFor) {
  auto second_location =
      std::make_shared<ResourceLocation>("Text/B", "assets", "Text/B", "TextAsset");
  // The group takes over both references: the two handles are not released separately, and
  // releasing the group lets go of both.
  auto group =
      rm_.CreateGroupOperation({rm_.ProvideResource(text_), rm_.ProvideResource(second_location)});
  ASSERT_EQ(assets_->requests.size(), 1u);  // B needs no bundle
  // Index 0 is B, which was asked for at once. A becomes index 1 only after the bundle completes.
  assets_->requests[0].Complete(std::make_shared<TextAsset>("B", "b"), true, nullptr);
  EXPECT_FALSE(group.IsDone());
  bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
  ResourceManager::SetExceptionHandler({});
  assets_->requests[1].Complete(std::any(), false,
                                std::make_exception_ptr(InvalidDataException("bad A")));
  EXPECT_EQ(ErrorText(group.OperationException()), "InvalidDataException: bad A");
  rm_.Release(group);
  // Only B is handed back, because A failed and left no result. The bundle loaded for A is
  // released as well.
  EXPECT_THAT(assets_->released, ::testing::ElementsAre("Text/B"));
  EXPECT_THAT(bundles_->released, ::testing::ElementsAre("Remote/version/a.bundle"));

  auto dependency = rm_.ProvideResource(second_location);
  auto chain = rm_.CreateChainOperation<int>(dependency, [&](const AsyncOperationHandle<>& d) {
    EXPECT_EQ(d.Status(), AsyncOperationStatus::Succeeded);
    return rm_.CreateCompletedOperation(5, "");
  });
  // One reference is the test's and the other is the chain's, which gives its own back once the
  // dependency completes and the callback has run, so 1 remains below.
  EXPECT_EQ(dependency.ReferenceCount(), 2);
  assets_->requests.back().Complete(std::make_shared<TextAsset>("B", "b"), true, nullptr);
  EXPECT_EQ(chain.Result(), 5);
  EXPECT_EQ(dependency.ReferenceCount(), 1);
}

// Operations and provide requests outlive a manager destroyed before them: what they do later
// reaches nothing of it, and a provider asking for it learns it is gone.
TEST_F(ResourceManagerTest, OperationsOutliveTheirManager) {
  AsyncOperationHandle<> bundle;
  AsyncOperationHandle<> text;
  auto rm = std::make_unique<ResourceManager>();
  rm->AddProvider(bundles_);
  rm->AddProvider(assets_);
  bundle = rm->ProvideResource(bundle_);
  text = rm->ProvideResource(text_);  // waits for the same bundle operation
  // Both handles are still held, so their operations live on although the manager is gone.
  rm.reset();
  ASSERT_EQ(bundles_->requests.size(), 1u);
  EXPECT_EQ(ErrorTypeOf([&] { bundles_->requests[0].GetResourceManager(); }),
            "ObjectDisposedException");
  ResourceManager::SetExceptionHandler({});
  // The bundle had already been requested, so it can still finish. The text operation then
  // resumes, finds no manager to ask for a provider, and fails.
  bundles_->requests[0].Complete(std::string("bundle"), true, nullptr);
  EXPECT_TRUE(assets_->requests.empty()) << "no provider is asked for a dead manager";
  ASSERT_TRUE(text.IsDone());
  EXPECT_EQ(text.Status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(ErrorTypeOf([&] { std::rethrow_exception(text.OperationException()); }),
            "ObjectDisposedException");
  // The fixture's manager did not create these operations but can still release them. Both held
  // the one bundle operation, so the bundle is released once.
  rm_.Release(text);
  rm_.Release(bundle);
  EXPECT_THAT(bundles_->released, ::testing::ElementsAre("Remote/version/a.bundle"));
}

#ifndef NDEBUG
// The thread checks are tested only where NDEBUG is not defined. Each EXPECT_DEATH statement runs
// in a child process, so the request stays open and the handle stays valid here, and the final
// Release still works. The "threadsafe" style runs the test afresh in the child, which suits
// statements that start threads.
TEST_F(ResourceManagerTest, OperationsAreCompletedAcquiredAndReleasedOnTheMainThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TextHandle handle = rm_.ProvideResource<TextAsset>(bundle_);
  auto off_main = [](const std::function<void()>& f) { std::thread(f).join(); };
  EXPECT_DEATH(off_main([&] { bundles_->requests[0].Complete(std::string("b"), true, nullptr); }),
               "another thread: completing an asset operation");
  EXPECT_DEATH(off_main([&] { rm_.Acquire(handle); }),
               "another thread: acquiring an asset operation");
  EXPECT_DEATH(off_main([&] { rm_.Release(handle); }),
               "another thread: releasing an asset operation");
  rm_.Release(handle);
}
#endif

}  // namespace
}  // namespace corvane::host::assets
