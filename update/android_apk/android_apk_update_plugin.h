// The update plug-in assembly "Corvane.OnlineUpdate.Plugin.AndroidApk": on Android, a newer
// minor resource version of the same major version means a new native-library package. The
// provider proposes that task, the executor runs it through the mobile-upgrade library's update
// actions (download through a download kit of the plug-in's own, Java extraction, library swap)
// and turns every failure the library reports into a Failed result instead of a dialog and an
// app exit. AndroidSoPackageBridge wires the library's host delegates to the update context of
// the current run and to the kit.
// Threading: main thread, as every plug-in call; the kit's callbacks and the Java reports reach
// it on the main thread too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/download/game_download_kit.h"
#include "update/mobile_upgrade/and_app_check.h"
#include "update/update_context.h"
#include "update/update_registry.h"

namespace corvane::update::android_apk {

class AndroidApkUpdatePluginRegister final : public IUpdatePluginRegister {
 public:
  // The provider, the executor and the stage below, in that order; the context is not read.
  void Register(UpdateRegistry& registry, const UpdateContextPtr& context) override;
};

// One NativeLibrary/PackageSoLib task (priority 200) when the context offers a native URL and
// the remote resource version has the local Major and a greater Minor.
class AndroidPackageSoUpdateProvider final : public IUpdateProvider {
 public:
  static constexpr std::int32_t kPriority = 200;
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr& context) override;
};

class AndroidPackageSoUpdateExecutor final : public IUpdateExecutor {
 public:
  bool CanExecute(const UpdateTaskPtr& task) override;
  // Completes exactly once, usually on a later frame.
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr& context,
               UpdateCompletion complete) override;
};

// Logs the result of a native-library task.
class AndroidPackageUpdateStage final : public IUpdateFlowStage {
 public:
  void OnPlanBuilt(const std::vector<UpdateTaskPtr>&, const UpdateContextPtr&) override {}
  void BeforeExecute(const UpdateTaskPtr&, const UpdateContextPtr&) override {}
  void AfterResult(const UpdateResultPtr& result, const UpdateContextPtr& context) override;
};

// The Android app check whose error exit is a callback and whose exit request is ignored.
class NonBlockingAndroidSoAppCheck final : public mobile_upgrade::AndAppCheck {
 public:
  explicit NonBlockingAndroidSoAppCheck(std::function<void(std::string)> fail)
      : _fail(std::move(fail)) {}
  // "OnlineUpdate SO failed: " + error, then fail(error); no dialog, no exit.
  void ErrorExit(std::string error) override;
  void Exit() override;

 private:
  std::function<void(std::string)> _fail;
};

// The one wiring of the mobile-upgrade library for this plug-in, per process.
class AndroidSoPackageBridge {
 public:
  // Makes `context` the one the host delegates read. The first call creates the download kit
  // and sets the delegates; whenever the library's loop object is new (the first call, or after
  // it was destroyed) the kit's pump and the library's queue are hooked into it.
  static void EnsurePrepared(const UpdateContextPtr& context);
  // The canonical text of the native target version, else of the local app version, else
  // "0.0.0".
  static std::string GetNativeTargetVersion(const UpdateContextPtr& context);
  // The kit's state as the library reads it: loading and post-processing kept, all else none.
  static mobile_upgrade::FileDownloadState MapState(download::FileDownloadState state);

  static bool Prepared();
  static std::shared_ptr<download::GameDownloadKit> Kit();
  // Forgets the wiring (the kit is disposed).
  static void ResetForTest();
};

}  // namespace corvane::update::android_apk
