// An update plug-in shipped as a hot-update code image: a provider that proposes one resource
// task and an executor that runs tasks of its own reason.
#include <memory>
#include <vector>

#include "host/code/code_image.h"
#include "update/update_registry.h"

namespace corvane::update::testdata {
namespace {

// Written into the task by ImageProvider and matched by ImageExecutor; the two find each other
// through it alone.
constexpr const char* kReason = "image task";

class ImageProvider final : public IUpdateProvider {
 public:
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
    // The context is not consulted, so every Collect proposes the same single task.
    return {std::make_shared<const UpdateTask>(UpdateTaskType::ResourceModule,
                                               UpdateOperation::ExistingResourcePipeline, 250, "",
                                               kReason)};
  }
};

class ImageExecutor final : public IUpdateExecutor {
 public:
  // Goes by the reason, not by the task type, so other resource tasks are turned down.
  bool CanExecute(const UpdateTaskPtr& task) override { return task->Reason() == kReason; }
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr&,
               UpdateCompletion complete) override {
    // Completion runs inside Execute, before it returns, so a caller has to be ready for it by
    // then.
    complete(std::make_shared<const UpdateResult>(task, UpdateResultCode::Success, "image executed",
                                                  false));
  }
};

class ImagePlugin final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    // Provider and executor go in together: without the executor, nothing in this image would run
    // the proposed task.
    registry.RegisterProvider(std::make_shared<ImageProvider>());
    registry.RegisterExecutor(std::make_shared<ImageExecutor>());
  }
};

}  // namespace
}  // namespace corvane::update::testdata

CORVANE_CODE_IMAGE(assembly, "HotUpdate.OnlineUpdate.TestImage") {
  using namespace corvane::update;
  assembly.Type<testdata::ImagePlugin>("HotUpdate.OnlineUpdate.TestImage.ImagePlugin")
      .Interface<IUpdatePluginRegister>();
}
