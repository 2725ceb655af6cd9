/*
 * Drives an archive extraction that the iOS native side performs. doExtract registers for the
 * native messages, starts the work and then polls; IOSCall parses each message and sets the
 * finish, progress or failure state that the polling loop reads. The remaining methods hand
 * quitting and the store page to the native side.
 */
#include "update/mobile_upgrade/ios_app_check.h"

#include <fmt/format.h>

#include <charconv>

#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"
#include "update/mobile_upgrade/and_app_check.h"
#include "update/mobile_upgrade/package_ios_context.h"
#include "update/mobile_upgrade/system_dialog_view.h"

namespace corvane::update::mobile_upgrade {
namespace {

// Accepts surrounding blanks and one leading plus, which std::from_chars itself rejects. The whole
// text must be consumed and fit 32 bits: "+40" gives 40, while "40%", empty text and 3000000000
// give no value.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  text = host::text::Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Names match by exact case; other text is tried as a number. A number outside the enumeration,
// such as 7, is still returned and IOSCall then ignores it.
std::optional<std::int32_t> ParseUnZipEnum(std::string_view text) {
  const std::string_view name = host::text::Trim(text);
  if (name == "Fail") return -1;
  if (name == "Start") return 0;
  if (name == "Progress") return 1;
  if (name == "Finish") return 2;
  return ParseInt32(name);
}

}  // namespace

void IosAppCheck::IOSCall(std::string call) {
  host::log::Info(fmt::format("{} 收到sdk过来的解压反馈{}", kLogTag, call));
  std::vector<std::string_view> parts;
  // Splits at each bar: "1|50" gives "1" and "50", and "1|" gives "1" and an empty part. Empty
  // input still yields one part, so parts[0] exists. The parts are views into `call`.
  for (std::size_t start = 0;;) {
    const auto at = call.find('|', start);
    parts.push_back(std::string_view(call).substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  const auto kind = ParseUnZipEnum(parts[0]);
  if (call.empty() || !kind) {
    // The native side's reports are only logged when malformed: the extraction goes on.
    host::log::Error(fmt::format("{} IOS解压参数格式回调错误：{}", kLogTag, call));
    host::log::Error(fmt::format("{} 提取资源格式错误请重启游戏！", kLogTag));
    return;
  }
  switch (*kind) {
    case static_cast<std::int32_t>(UnZipEnum::Finish):
      extractFinish_ = true;
      break;
    case static_cast<std::int32_t>(UnZipEnum::Progress): {
      host::log::Info(fmt::format("{} 收到sdk过来的解压反馈---是进度{}", kLogTag, call));
      const auto percent = parts.size() >= 2 ? ParseInt32(parts[1]) : std::nullopt;
      if (!percent) {
        host::log::Error(fmt::format("{} Android解压进度参数格式回调错误：{}", kLogTag, call));
        host::log::Error(fmt::format("{} 资源参数失败请重启游戏！", kLogTag));
        break;
      }
      // Percent to fraction, so 40 becomes 0.4; the value is not clamped.
      extractProgress_ = static_cast<float>(*percent) / 100;
      break;
    }
    case static_cast<std::int32_t>(UnZipEnum::Fail):
      host::log::Error(fmt::format("{} IOS解压失败", kLogTag));
      OnUnZipFail();
      break;
    default:
      break;
  }
}

host::tasks::Routine IosAppCheck::doExtract(std::string source, std::string _target,
                                            FloatAction progress) {
  // State left from an earlier extraction is cleared first, or the loop below could end at once on
  // an old finish or failure.
  extractFinish_ = false;
  extractProgress_ = 0;
  extract_failed_ = false;
  if (progress) progress(0);
  // The handler holds a weak reference, so the registration does not keep this object alive, and a
  // message after its destruction does nothing.
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  PackageIOSContext::Instance()->RegisterIosCallEvent(
      IOSCallEventId::UN_ZIP, [weak](std::string call) {
        if (auto self = std::static_pointer_cast<IosAppCheck>(weak.lock()))
          self->IOSCall(std::move(call));
      });
  // Called after the registration, so that even an immediate report has a receiver.
  IOSSDK::PCallAssetUnZip(source, _target);
  for (;;) {
    // Read before the wait on purpose: a finish that arrives during a wait still lets the latest
    // progress be passed on, and the loop ends one wait later. A failure is read after the wait
    // and ends the loop without another progress call.
    const bool finished = extractFinish_;
    co_yield host::tasks::WaitForSeconds(0.3);
    if (finished || extract_failed_) break;
    if (progress) progress(extractProgress_);
  }
  PackageIOSContext::Instance()->UnRegisterIOSCallEvent(IOSCallEventId::UN_ZIP);
}

void IosAppCheck::ErrorExit(std::string error) {
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  SystemDialogView::Instance().ShowDialog(std::move(error), [weak] {
    if (auto self = weak.lock()) self->Exit();
  });
}

void IosAppCheck::Exit() { IOSSDK::PSdkQuitGame(""); }

void IosAppCheck::CheckUpdateApp() {
  // Require raises when ApkUrl is not set, before the native side is called.
  IOSSDK::PGotoUrl("版本过低，需要升级到最新版本", "确定",
                   Require(MobileUpgradeHelper::Instance().ApkUrl, "ApkUrl")());
}

}  // namespace corvane::update::mobile_upgrade
