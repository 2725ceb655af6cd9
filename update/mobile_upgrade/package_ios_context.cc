/*
 * Carries text from iOS native code to registered actions and forwards three calls the other way.
 * Instance() creates the receiving object on demand and holds it in one shared reference, which
 * Clear() destroys and resets. An incoming message passes from ReceiveMessage to onUnZip, which
 * looks up the action in the map by id; the outgoing wrappers test the platform before each native
 * call.
 */
#include "update/mobile_upgrade/package_ios_context.h"

#include "host/engine/application.h"
#include "host/engine/game_object.h"

namespace corvane::update::mobile_upgrade {
namespace {

host::engine::Ref<PackageIOSContext>& MInstance() {
  // Allocated with new and not deleted, so no destructor runs on the reference during static
  // teardown.
  static auto& instance = *new host::engine::Ref<PackageIOSContext>;
  return instance;
}

bool OnIos() {
  return host::engine::Application::platform() == host::engine::RuntimePlatform::IPhonePlayer;
}

}  // namespace

PackageIOSContext* PackageIOSContext::Instance() {
  auto& instance = MInstance();
  // Once the object has been destroyed, the next call makes a new one. Its map starts empty, so
  // actions registered on the old component have to be registered again.
  if (!instance.IsAlive()) {
    auto* go = host::engine::GameObject::Create(kObjectName);
    host::engine::Object::DontDestroyOnLoad(go);
    instance = go->AddComponent<PackageIOSContext>();
  }
  return instance.get();
}

void PackageIOSContext::Clear() {
  auto& instance = MInstance();
  if (instance.IsAlive()) host::engine::Object::DestroyImmediate(instance.get());
  instance = nullptr;
}

void PackageIOSContext::RegisterIosCallEvent(std::int32_t eventId,
                                             std::function<void(std::string)> envent) {
  _iosCallMap.insert_or_assign(eventId, std::move(envent));
}

void PackageIOSContext::UnRegisterIOSCallEvent(std::int32_t eventId) { _iosCallMap.erase(eventId); }

void PackageIOSContext::onUnZip(const std::string& args) {
  auto it = _iosCallMap.find(IOSCallEventId::UN_ZIP);
  // An entry may hold an empty std::function, and calling that would throw std::bad_function_call.
  if (it == _iosCallMap.end() || !it->second) return;
  // A copy: the action may unregister itself.
  auto action = it->second;
  action(args);
}

bool PackageIOSContext::ReceiveMessage(std::string_view method, const std::string& argument) {
  // The match is exact. A true result means the name was recognised, even if no action was
  // registered for it.
  if (method != "onUnZip") return false;
  onUnZip(argument);
  return true;
}

void IOSSDK::PCallAssetUnZip(const std::string& zipFile, const std::string& targetPath) {
  if (OnIos()) pCallAssetUnZip(zipFile.c_str(), targetPath.c_str());
}

void IOSSDK::PGotoUrl(const std::string& tipWords, const std::string& okWords,
                      const std::string& channelApkUrl) {
  if (OnIos()) pGotoUrl(tipWords.c_str(), okWords.c_str(), channelApkUrl.c_str());
}

void IOSSDK::PSdkQuitGame(const std::string& quitInfo) {
  if (OnIos()) pSdkQuitGame(quitInfo.c_str());
}

}  // namespace corvane::update::mobile_upgrade
