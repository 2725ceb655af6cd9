// A platform plug-in shipped as a code image: a channel-startup plug-in and a lifecycle
// registration. What they do shows in the log, which the image shares with the test program.
#include <fmt/format.h>

#include "host/code/code_image.h"
#include "host/log/log.h"
#include "startup/channel_startup_runtime.h"
#include "startup/platform_lifecycle_event_registry.h"

namespace corvane::startup::testdata {
namespace {

// Reached through ImageChannelPlugin, which registers it. Its log line carries both values it
// reads from the context, so a test can check that the context crossed into the image intact.
class ImageChannelInitializer final : public IChannelStartupInitializer {
 public:
  std::int32_t Priority() const override { return -7; }
  void Initialize(const ChannelStartupContext& context) override {
    host::log::Info(fmt::format("[ChannelInit] image-7 sdk={} channel={}", context.SdkInitJson(),
                                context.LoginChannel()));
  }
};

// The image's entry for channel startup: it does no work of its own but hands a new initializer to
// the registry it is given.
class ImageChannelPlugin final : public IChannelStartupPluginRegister {
 public:
  void Register(ChannelStartupRegistry& registry) override {
    registry.RegisterInitializer(std::make_shared<ImageChannelInitializer>());
  }
};

// Logs the event's name and source, which shows that an event raised outside the image arrived
// here.
class ImageLifecycleHandler final : public IPlatformLifecycleEventHandler {
 public:
  std::int32_t Priority() const override { return 2; }
  void Handle(PlatformLifecycleEventContext& context) override {
    host::log::Info(fmt::format("[ImageLifecycle] {} source={}", MemberName(context.EventType()),
                                context.Source()));
  }
};

// The lifecycle counterpart of ImageChannelPlugin: registering the handler is its whole task.
class ImageLifecycleRegistration final : public IPlatformLifecycleEventRegistration {
 public:
  void Register(PlatformLifecycleEventRegistry& registry) override {
    registry.RegisterHandler(std::make_shared<ImageLifecycleHandler>());
  }
};

}  // namespace
}  // namespace corvane::startup::testdata

// Names the two registering classes, each followed by the interface it implements. The initializer
// and the handler are not listed, since they are created inside the Register calls.
CORVANE_CODE_IMAGE(assembly, "Corvane.ChannelStartup.TestImage") {
  using namespace corvane::startup;
  using namespace corvane::startup::testdata;
  assembly.Type<ImageChannelPlugin>("TestImage.ImageChannelPlugin")
      .Interface<IChannelStartupPluginRegister>()
      .Type<ImageLifecycleRegistration>("TestImage.ImageLifecycleRegistration")
      .Interface<IPlatformLifecycleEventRegistration>();
}
