/*
 * Exercises the skin gate together with the loading service and the provider registry. A fake
 * provider stores the callbacks it is given, which lets each test choose when, or whether, the
 * template arrives. The tests then vary the order of gate, template and view, the ways a provider
 * can fail, and what a reset forgets or keeps. The asset request observer and the registry's own
 * rules are covered at the end.
 */
#include "startup/startup_loading_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/errors.h"
#include "startup/startup_loading_test_views.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

using host::engine::GameObject;
using testing::BuildLoadingView;

// A provider that keeps the callbacks, so the test decides when the template arrives.
class HeldSkinProvider : public IStartupLoadingSkinProvider {
 public:
  // Counts the call before it may throw, so a failed attempt still shows as one load. The
  // callbacks remain empty after a throw, and a test must not call them then.
  void Load(LoadedCallback on_loaded, FailedCallback on_failed) override {
    ++loads;
    if (fail_inside) throw host::InvalidOperationException("no skin today");
    loaded = std::move(on_loaded);
    failed = std::move(on_failed);
  }
  int loads = 0;
  bool fail_inside = false;
  LoadedCallback loaded;
  FailedCallback failed;
};

class StartupLoadingBridgeTest : public testing::LoadingTest {
 protected:
  void SetUp() override {
    LoadingTest::SetUp();
    skin_ = GameObject::CreateTemplate("Skin", true);
  }
  // Replaces whatever provider was registered before, and returns it so that the test can fire its
  // callbacks.
  std::shared_ptr<HeldSkinProvider> Register() {
    auto provider = std::make_shared<HeldSkinProvider>();
    StartupLoadingSkinRegistry::RegisterOrReplace(provider);
    return provider;
  }
  // Gives null unless the root has exactly one child, so a skin applied twice fails a test just as
  // a missing one does. The view must have the AdaptRoot/SkinRoot path, because the result of Find
  // is used unchecked.
  static GameObject* SkinOf(const GameObject* view) {
    auto* skin_root = view->transform()->Find("AdaptRoot/SkinRoot");
    return skin_root->childCount() == 1 ? skin_root->GetChild(0)->gameObject() : nullptr;
  }
  GameObject* skin_ = nullptr;
};

// The three events of the skin gate; the template can only arrive after the gate asked for it.
enum class Event { OpenGate, Arrive, Bind };

TEST_F(StartupLoadingBridgeTest, SkinIsAppliedOnceGateAndViewAndTemplateAreThere) {
  // Three events have six orders, and the gate precedes the template in exactly half of them.
  // These are those three; in the others there would be no callback to call yet.
  const std::vector<std::vector<Event>> orders = {
      {Event::OpenGate, Event::Arrive, Event::Bind},
      {Event::OpenGate, Event::Bind, Event::Arrive},
      {Event::Bind, Event::OpenGate, Event::Arrive},
  };
  for (const bool packaged : {false, true}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(::testing::Message() << (packaged ? "packaged view" : "scene view") << ", order "
                                        << (&order - orders.data()));
      // Without a fresh run the request spent in the previous pass would still count, and the new
      // provider would see 0 loads.
      ResetLoading();
      auto provider = Register();
      GameObject* view = packaged ? InstantiatePackagedView(nullptr) : BuildLoadingView();
      ASSERT_NE(view, nullptr);
      view->SetName("Created");  // so nothing binds it before the Bind event
      std::size_t done = 0;
      for (Event e : order) {
        ++done;
        // Called ahead of every event to probe the gate. In the order Bind, OpenGate, Arrive the
        // first two calls meet a closed gate and the third a spent request, so the count is still
        // exactly 1 when the gate opens.
        StartupLoadingBridge::TryApplySkin();  // asks nothing before the gate, nothing twice
        switch (e) {
          case Event::OpenGate:
            StartupLoadingBridge::MarkCatalogDecisionCompleted();
            EXPECT_EQ(provider->loads, 1);
            break;
          case Event::Arrive:
            // An empty callback here would mean that the gate never asked the provider.
            ASSERT_TRUE(provider->loaded);
            provider->loaded(skin_);
            break;
          case Event::Bind:
            ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
            break;
        }
        // The counter was raised before the event ran, so with three events this is false after
        // the first and second and true after the third. The skin must therefore appear at the
        // last event, not sooner.
        const bool all_three = done == order.size();
        EXPECT_EQ(SkinOf(view) != nullptr, all_three) << "after event " << done;
      }
      ASSERT_NE(SkinOf(view), nullptr);
      EXPECT_EQ(SkinOf(view)->name(), "Skin");
      // Applied once: the template arriving again changes nothing.
      GameObject* applied = SkinOf(view);
      // Compares the instance pointer, since a second instance made from the same template would
      // carry the same name.
      provider->loaded(skin_);
      EXPECT_EQ(StartupLoadingService::View().skinInstance(), applied);
      StartupLoadingBridge::TryApplySkin();
      EXPECT_EQ(provider->loads, 1);
      // Removes the view at once, so the next pass starts without it in the scene.
      GameObject::DestroyImmediate(view);
    }
  }
}

// The first attempt to apply finds no view, which leaves the template pending; binding a view
// later has to trigger the second attempt without another request.
TEST_F(StartupLoadingBridgeTest, TemplateBeforeAnyViewWaitsForTheBinding) {
  auto provider = Register();
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  provider->loaded(skin_);  // no view bound and none in the scene
  EXPECT_FALSE(StartupLoadingService::IsLoadingViewBound());

  // Built without a skin root, so the skin is expected directly under the view itself. SkinOf
  // cannot be used on such a view, hence the checks through the service.
  GameObject* view = BuildLoadingView("Created", nullptr, {.skin_root = false});
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(view));
  ASSERT_NE(StartupLoadingService::View().skinInstance(), nullptr);
  EXPECT_EQ(StartupLoadingService::View().skinInstance()->transform()->parent(), view->transform());
}

// No test step binds the view here: the attempt to apply the arriving template finds the view in
// the scene and binds it.
TEST_F(StartupLoadingBridgeTest, ArrivingTemplateBindsTheSceneView) {
  auto provider = Register();
  GameObject* view = BuildLoadingView();
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  provider->loaded(skin_);
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewBound());
  EXPECT_NE(SkinOf(view), nullptr);
}

// The request is marked as spent before the provider is looked up, so one registered afterwards
// gets nothing until the next run. A missing provider is a normal case and logs no error.
TEST_F(StartupLoadingBridgeTest, SkinIsAskedForOncePerRunEvenWithoutAProvider) {
  corvane::testing::LogCapture log;
  StartupLoadingBridge::MarkCatalogDecisionCompleted();  // no provider yet
  auto provider = Register();
  StartupLoadingBridge::TryApplySkin();
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  EXPECT_EQ(provider->loads, 0) << "the run's one request is spent";
  EXPECT_TRUE(log.Lines().empty());

  // Resetting the bridge leaves the registry alone, so the same provider is asked once the gate
  // opens again: its count goes from 0 to 1.
  StartupLoadingBridge::Reset();  // a new run asks again
  StartupLoadingBridge::TryApplySkin();
  EXPECT_EQ(provider->loads, 0) << "gate closed";
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  EXPECT_EQ(provider->loads, 1);
}

// A provider can fail in two ways, each with its own log text: by throwing inside Load, or by
// calling the failure callback later.
TEST_F(StartupLoadingBridgeTest, ProviderFailuresAreLoggedAndNotRetried) {
  corvane::testing::LogCapture log;
  auto provider = Register();
  provider->fail_inside = true;
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  // The gate is open, so only the spent request holds this call back.
  StartupLoadingBridge::TryApplySkin();
  EXPECT_EQ(provider->loads, 1);
  EXPECT_EQ(log.Texts(host::log::Level::Error),
            std::vector<std::string>{"[StartupLoading] apply skin exception. "
                                     "ex=InvalidOperationException: no skin today"});

  log.Clear();
  // Needed to get a second request, as the throwing one used up the first.
  StartupLoadingBridge::Reset();
  provider->fail_inside = false;
  GameObject* view = BuildLoadingView();
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  provider->failed("missing bundle");
  EXPECT_EQ(log.Texts(host::log::Level::Error),
            std::vector<std::string>{"[StartupLoading] load skin failed. error=missing bundle"});
  // A view was there to take a skin, so its absence comes from the failed load and not from a
  // missing target.
  EXPECT_EQ(SkinOf(view), nullptr);
}

// The template arrives while no view exists and is still pending when the run is reset. Binding a
// view afterwards must find nothing to apply, and the handover call in between must not change
// that.
TEST_F(StartupLoadingBridgeTest, ResetForgetsThePendingTemplate) {
  auto provider = Register();
  StartupLoadingBridge::MarkCatalogDecisionCompleted();
  provider->loaded(skin_);
  StartupLoadingBridge::Reset();
  StartupLoadingBridge::MarkBusinessLoadingHandover();
  ASSERT_TRUE(StartupLoadingService::BindLoadingView(BuildLoadingView("Created")));
  EXPECT_EQ(StartupLoadingService::View().skinInstance(), nullptr);
}

// Of the three notifications only the middle one falls while an observer is set, so exactly one
// entry is recorded.
TEST_F(StartupLoadingBridgeTest, AssetRequestsReachTheObserverWhileSet) {
  std::vector<std::string> seen;
  StartupLoadingBridge::NotifyAssetsRequest("LoadAssetAsync", "a", "nobody listens");
  StartupLoadingBridge::SetAssetsRequestObserver([&](std::string_view operation,
                                                     std::string_view address,
                                                     std::string_view caller) {
    // The arguments are views, so they are copied into strings that the list can keep after the
    // call.
    seen.push_back(std::string(operation) + "|" + std::string(address) + "|" + std::string(caller));
  });
  StartupLoadingBridge::Reset();  // keeps the observer
  StartupLoadingBridge::NotifyAssetsRequest("LoadAssetAsync", "Remote/x", "Skin.Load");
  StartupLoadingBridge::SetAssetsRequestObserver(nullptr);
  StartupLoadingBridge::NotifyAssetsRequest("LoadAssetAsync", "b", "cleared");
  EXPECT_EQ(seen, std::vector<std::string>{"LoadAssetAsync|Remote/x|Skin.Load"});
}

TEST_F(StartupLoadingBridgeTest, RegistryHoldsTheLastProvider) {
  std::shared_ptr<IStartupLoadingSkinProvider> found;
  EXPECT_FALSE(StartupLoadingSkinRegistry::TryGetProvider(found));
  auto first = Register();
  auto second = Register();
  ASSERT_TRUE(StartupLoadingSkinRegistry::TryGetProvider(found));
  EXPECT_EQ(found, second);
  try {
    // Null is refused with an exception instead of clearing the entry, and the lookup below shows
    // that the second provider survives the failed call.
    StartupLoadingSkinRegistry::RegisterOrReplace(nullptr);
    FAIL() << "null accepted";
  } catch (const host::ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "provider");
  }
  ASSERT_TRUE(StartupLoadingSkinRegistry::TryGetProvider(found));
  EXPECT_EQ(found, second);
  StartupLoadingSkinRegistry::Reset();
  EXPECT_FALSE(StartupLoadingSkinRegistry::TryGetProvider(found));
  // The variable still held the second provider before the lookup, so a failed lookup must also
  // clear its output.
  EXPECT_EQ(found, nullptr);
}

}  // namespace
}  // namespace corvane::startup
