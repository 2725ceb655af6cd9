// The remote half of the startup configuration service: the one request per process for the
// remote configuration, its reply, and the update facts derived from it.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/errors.h"
#include "host/http/url.h"
#include "host/http/web_request.h"
#include "host/json/json.h"
#include "host/log/log.h"
#include "host/tasks/task.h"
#include "host/text.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::startup {

using host::InvalidOperationException;
using host::text::BoolText;
using host::text::IsBlank;

// The reply's `data` member.
struct ResourceSecurityRemoteConfigData {
  // Members start empty. CreateRemoteConfig replaces a blank clientChannel, resVersion, appVersion
  // or loginChannel with a local value; loginUrl, serverVer, reportUrl and cdnRoot are passed on
  // as they came.
  std::string clientChannel;
  std::string resVersion;
  std::string appVersion;
  std::string loginChannel;
  std::string loginUrl;
  std::string serverVer;
  std::string reportUrl;
  std::string cdnRoot;
  std::string channelFeature;  // JSON text holding `resourceSecurity`
};

namespace {

constexpr std::string_view kPrefix = "[StartupShell.Config] ";
// The reply is a few kilobytes of JSON held whole in memory: a server cannot make it unbounded.
constexpr std::uint64_t kMaxReplyBytes = 1 << 20;

void from_json(const nlohmann::json& j, ResourceSecurityRemoteConfigData& data) {
  host::json::ReadLoose(j, "clientChannel", data.clientChannel);
  host::json::ReadLoose(j, "resVersion", data.resVersion);
  host::json::ReadLoose(j, "appVersion", data.appVersion);
  host::json::ReadLoose(j, "loginChannel", data.loginChannel);
  host::json::ReadLoose(j, "loginUrl", data.loginUrl);
  host::json::ReadLoose(j, "serverVer", data.serverVer);
  host::json::ReadLoose(j, "reportUrl", data.reportUrl);
  host::json::ReadLoose(j, "cdnRoot", data.cdnRoot);
  host::json::ReadLoose(j, "channelFeature", data.channelFeature);
}

// The message is kPrefix, then source, then suffix with nothing put between them, so each suffix
// has to bring its own leading space. `inner` keeps the original error reachable behind the
// general message.
[[noreturn]] void Refuse(std::string_view source, std::string_view suffix,
                         std::exception_ptr inner = nullptr) {
  throw InvalidOperationException(std::string(kPrefix) + std::string(source) + std::string(suffix),
                                  std::move(inner));
}

// A JSON object record; `reader_error` or `no_record` refusals otherwise. Like the engine's
// reader, null is no record and anything but an object is a reader error.
nlohmann::json ReadRecord(std::string_view text, std::string_view source,
                          std::string_view reader_error, std::string_view no_record) {
  nlohmann::json j;
  try {
    j = host::json::Parse(text);
    // Thrown inside the try on purpose: the text `[1]` parses well but then takes the same path as
    // broken JSON and ends in `reader_error`.
    if (!j.is_null() && !j.is_object())
      throw host::ArgumentException("JSON must represent an object type.");
  } catch (...) {
    Refuse(source, reader_error, std::current_exception());
  }
  // Tested after the try block. Inside it, the catch would swallow this refusal and report it as
  // `reader_error`.
  if (j.is_null()) Refuse(source, no_record);
  return j;
}

// Used for the checkpoint text alone. Any mode other than 0 and 1 reads as "packaged-profile".
std::string_view KeySource(std::int32_t mode) {
  if (mode == 0) return "gm-direct";
  if (mode == 1) return "dynamic-service";
  return "packaged-profile";
}

}  // namespace

double StartupShellConfigRuntime::RemoteConfigRequestTimeout() {
  return GetState().remote_config_request_timeout;
}

// Takes effect at the next request; one already sent keeps the timeout it was given.
void StartupShellConfigRuntime::SetRemoteConfigRequestTimeout(double seconds) {
  // The comparison is negated so that NaN, which fails every comparison, is refused along with
  // negative numbers. Zero passes.
  if (!(seconds >= 0) || !std::isfinite(seconds))
    throw host::ArgumentOutOfRangeException("seconds");
  GetState().remote_config_request_timeout = seconds;
}

// The first caller sends the request, callers arriving meanwhile wait for it, and later callers
// get the stored configuration. A failed request leaves `remote_initialized` false, so the next
// call after it sends a new one.
host::tasks::Task<std::shared_ptr<StartupRemoteConfig>>
StartupShellConfigRuntime::EnsureRemoteConfigAsync() {
  EnsureLocalInitialized();
  if (GetState().remote_initialized) co_return GetState().remote_config;
  if (GetState().remote_requesting) {
    while (GetState().remote_requesting) co_await host::tasks::NextFrame();
    // The flag going down says only that the request ended. A waiter whose request failed gets the
    // general error below, while the first caller gets the actual cause.
    if (GetState().remote_initialized) co_return GetState().remote_config;
    throw InvalidOperationException("[StartupShell.Config] 配置请求已结束，但会话配置未初始化。");
  }
  // There is no suspension point between the test above and this line, so two callers taking turns
  // on one thread cannot both start a request.
  GetState().remote_requesting = true;
  // However the request ends, even when its task is torn down.
  struct Running {
    // Runs on return, on an exception and when the coroutine frame is destroyed while suspended.
    // If the flag stayed up, waiters would loop frame after frame without end.
    ~Running() { GetState().remote_requesting = false; }
  } running;
  std::shared_ptr<StartupRemoteConfig> config = co_await InitializeSecurityRemoteConfigAsync();
  host::log::Info(
      fmt::format("[StartupShell.Config] resource security config ready. mode={}, "
                  "resVersion={}",
                  config->resourceSecurityMode(), config->resVersion));
  co_return config;
}

// Sends nothing itself: it either returns what EnsureRemoteConfigAsync has stored or throws.
std::shared_ptr<StartupRemoteConfig> StartupShellConfigRuntime::GetRemoteConfig() {
  EnsureLocalInitialized();
  const State& s = GetState();
  // Both parts matter. The parser stores `remote_config` before its last check, so a non-null
  // pointer alone does not prove an accepted configuration.
  if (s.remote_initialized && s.remote_config) return s.remote_config;
  // Tells apart two causes: without a URL no amount of waiting helps, otherwise the caller merely
  // has to await the request first.
  if (IsBlank(s.local_config.remoteConfigUrl))
    throw InvalidOperationException(
        "[StartupShell.Config] data.json 未配置 remoteConfigUrl，无法请求远程 GM。");
  throw InvalidOperationException(
      "[StartupShell.Config] GM 配置尚未完成异步请求，请先调用 EnsureRemoteConfigAsync。");
}

host::tasks::Task<std::shared_ptr<StartupRemoteConfig>>
StartupShellConfigRuntime::InitializeSecurityRemoteConfigAsync() {
  // Checked before the URL is built: a blank base would trim to nothing and leave a bare
  // `?gameId=...`.
  if (IsBlank(GetState().local_config.remoteConfigUrl))
    throw InvalidOperationException(
        "[StartupShell.Config] data.json 未配置 remoteConfigUrl，无法请求真实 GM。");
  co_return co_await RequestRemoteSecurityConfigAsync();
}

// The separator depends on the query already in the base. `cfg` gives `cfg?gameId=7&...`,
// `cfg?x=1` gives `cfg?x=1&gameId=7&...`, and `cfg?` or `cfg?x=1&` get no separator, since one is
// there already.
std::string StartupShellConfigRuntime::BuildRemoteConfigRequestUrl() {
  const StartupLocalConfig& local = GetState().local_config;
  std::string base(host::text::Trim(local.remoteConfigUrl));
  std::string_view separator = "&";
  if (base.find('?') == std::string::npos) {
    separator = "?";
  } else if (host::text::EndsWith(base, "?") || host::text::EndsWith(base, "&")) {
    separator = "";
  }
  // Channel and version are escaped because an `&` or `=` in them would otherwise split the query.
  // The configured base goes in unchanged.
  return fmt::format("{}{}gameId={}&clientChannel={}&appVersion={}", base, separator, local.gameId,
                     host::http::EscapeDataString(local.clientChannel),
                     host::http::EscapeDataString(AppVersion()));
}

host::tasks::Task<std::shared_ptr<StartupRemoteConfig>>
StartupShellConfigRuntime::RequestRemoteSecurityConfigAsync() {
  // Kept for the whole coroutine: the error message and the key transport check both need it after
  // the await.
  const std::string url = BuildRemoteConfigRequestUrl();
  std::unique_ptr<host::http::WebRequest> request = host::http::WebRequest::Get(url);
  request->SetTimeout(GetState().remote_config_request_timeout);
  request->SetMaxBodyBytes(kMaxReplyBytes);
  co_await *request->SendWebRequest();
  if (request->Result() != host::http::WebRequestResult::Success)
    throw InvalidOperationException(
        fmt::format("[StartupShell.Config] GM 配置请求失败。url={}, result={}, error={}", url,
                    host::http::WebRequestResultName(request->Result()), request->Error()));
  // A missing body becomes empty text, which the parser refuses as an empty reply.
  std::string text = request->Text().value_or("");
  // A key in the reply is trusted only when it travelled over TLS all the way.
  bool key_transport = IsKeyTransportUrl(url) && IsKeyTransportUrl(request->EffectiveUrl());
  // The body and the effective URL are both taken from the request before it is disposed.
  request->Dispose();
  co_return ParseSecurityRemoteConfigResponse(text, "GM HTTP", key_transport);
}

// Checks from the outside in: envelope, code, data, the JSON text inside channelFeature, its
// section, then the section's values. The shared state is written only after these have passed.
// `source` serves messages alone.
std::shared_ptr<StartupRemoteConfig> StartupShellConfigRuntime::ParseSecurityRemoteConfigResponse(
    std::string_view response_text, std::string_view source, bool key_transport) {
  if (IsBlank(response_text)) Refuse(source, " 资源安全响应为空。");
  nlohmann::json envelope =
      ReadRecord(response_text, source, " 资源安全响应解析失败。", " 资源安全响应解析结果为空。");

  std::string code;
  host::json::ReadLoose(envelope, "code", code);
  // A blank code passes, as does " 200 "; any other text is a failure code.
  if (!IsBlank(code) && host::text::Trim(code) != "200")
    Refuse(source, " 资源安全响应返回失败码。code=" + code);

  const nlohmann::json* data_json = host::json::FindObject(envelope, "data");
  if (!data_json) Refuse(source, " 资源安全响应缺少 data。");
  ResourceSecurityRemoteConfigData data;
  from_json(*data_json, data);
  if (IsBlank(data.channelFeature))
    Refuse(source, " 资源安全响应缺少 data.channelFeature 字符串。");

  // channelFeature is JSON inside a JSON string, so it needs a second parse. The text `null` gets
  // the same message as an object without the section.
  nlohmann::json feature =
      ReadRecord(data.channelFeature, source, " data.channelFeature 字符串解析失败。",
                 " data.channelFeature 缺少 resourceSecurity。");
  const nlohmann::json* section_json = host::json::FindObject(feature, "resourceSecurity");
  if (!section_json) Refuse(source, " data.channelFeature 缺少 resourceSecurity。");
  std::shared_ptr<ResourceSecurityRuntimeConfig> section;
  try {
    // A number that no field can hold is the reader's error too.
    section = std::make_shared<ResourceSecurityRuntimeConfig>(
        section_json->get<ResourceSecurityRuntimeConfig>());
  } catch (...) {
    Refuse(source, " data.channelFeature 字符串解析失败。", std::current_exception());
  }

  try {
    section->Validate();
    // Validate takes no transport argument, so the rule tying mode 0 to the transport is applied
    // here. Other modes pass whatever `key_transport` says.
    if (section->mode == 0 && !key_transport)
      throw host::InvalidDataException(
          "Resource security mode=0 masterKey is accepted only from a remote configuration "
          "fetched over HTTPS (or from a loopback host).");
  } catch (...) {
    // The key and its URL are reported only as present or not, which keeps their values out of
    // this message. The exact cause travels as the inner exception.
    throw InvalidOperationException(
        fmt::format("[StartupShell.Config] {} resourceSecurity 参数非法。mode={}, keyEpoch={}, "
                    "masterKeyPresent={}, keyUrlPresent={}, catalogSha256Present={}。",
                    source, section->mode, section->keyEpoch,
                    BoolText(!IsBlank(section->masterKey)), BoolText(!IsBlank(section->keyUrl)),
                    BoolText(!IsBlank(section->catalogSha256))),
        std::current_exception());
  }

  State& s = GetState();
  s.remote_config = CreateRemoteConfig(data, section);
  if (!s.remote_config->IsValid()) Refuse(source, " 响应缺少可用 resVersion/cdnRoot。");
  s.remote_config_json = std::string(response_text);
  // Raised last, after the configuration has proved valid, since this flag is what lets other
  // callers use it.
  s.remote_initialized = true;
  ResourceSecurityFlowTrace::Checkpoint(
      ResourceSecurityFlowCheckpoint::SecurityConfigReady,
      fmt::format("{} GM 参数已准备。{}, keyEpoch={}, catalogSha256Present={}, keySource={}",
                  source, ResourceSecurityFlowTrace::DescribeMode(section->mode), section->keyEpoch,
                  BoolText(!IsBlank(section->catalogSha256)), KeySource(section->mode)));
  return s.remote_config;
}

std::shared_ptr<StartupRemoteConfig> StartupShellConfigRuntime::CreateRemoteConfig(
    const ResourceSecurityRemoteConfigData& data,
    std::shared_ptr<ResourceSecurityRuntimeConfig> section) {
  const State& s = GetState();
  auto or_else = [](const std::string& value, std::string fallback) {
    // A value that is not blank is returned with its surrounding blanks; Normalize runs later over
    // values and fallbacks alike.
    return IsBlank(value) ? std::move(fallback) : value;
  };
  auto config = std::make_shared<StartupRemoteConfig>();
  config->clientChannel = or_else(data.clientChannel, s.local_config.clientChannel);
  config->resVersion = or_else(data.resVersion, LocalResVersion());
  config->appVersion = or_else(data.appVersion, AppVersion());
  // Falls back to the local channel, not to the one in the reply: with local `official`, a reply
  // naming only clientChannel `b` still yields loginChannel `official`.
  config->loginChannel = or_else(data.loginChannel, s.local_config.clientChannel);
  config->loginUrl = data.loginUrl;
  config->serverVer = data.serverVer;
  config->reportUrl = data.reportUrl;
  config->cdnRoot = data.cdnRoot;
  // Moves this function's own copy of the pointer. The parser's `section` stays valid, and it
  // still reads mode and keyEpoch from it afterwards.
  config->resourceSecurity = std::move(section);
  config->Normalize();
  return config;
}

// The result ends in exactly one slash: `root//` on android becomes `root/android/`. A root of
// blanks or slashes alone gives an empty string.
std::string StartupShellConfigRuntime::BuildPlatformBaseUrl(std::string_view cdn_root) {
  std::string_view root = host::text::Trim(cdn_root);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (root.empty()) return {};
  return fmt::format("{}/{}/", root, PlatformSegment());
}

StartupAppUpdateInfo StartupShellConfigRuntime::GetAppUpdateInfo() {
  // With the packaged baseline the remote configuration is not consulted, so this works without
  // any request. Otherwise GetRemoteConfig throws until one has succeeded.
  if (GetState().use_packaged_resource_baseline)
    return StartupAppUpdateInfo(AppVersion(), AppVersion(), "", false);
  std::shared_ptr<StartupRemoteConfig> remote = GetRemoteConfig();
  return StartupAppUpdateInfo(remote->appVersion, AppVersion(), "", !IsBlank(remote->appVersion));
}

StartupNativeUpdateInfo StartupShellConfigRuntime::GetNativeUpdateInfo() {
  if (GetState().use_packaged_resource_baseline)
    return StartupNativeUpdateInfo(LocalResVersion(), "", "", false);
  // Throws in the same way while no remote configuration has been accepted.
  std::shared_ptr<StartupRemoteConfig> remote = GetRemoteConfig();
  return StartupNativeUpdateInfo(remote->resVersion, BuildPlatformBaseUrl(remote->cdnRoot), "",
                                 true);
}

}  // namespace corvane::startup
