// The login, payment and share facade that a platform plug-in implements and the game calls,
// with its result records. The system has no implementation of it.
// Threading: the implementation's; the game calls it on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/event.h"
#include "host/tasks/task.h"

namespace corvane::startup {

struct GlimtideLoginResult {
  std::string OpenId;
  std::string SdkToken;
};

struct GlimtidePaymentResult {
  bool IsSuccess = false;
  std::string OrderNo;
  std::string Message;
};

struct GlimtideShareResult {
  bool IsSuccess = false;
  bool IsCancel = false;
  std::int32_t FuncId = 0;
  std::string Message;
};

struct GlimtideLoginFailureResult {
  bool IsCancel = false;
  std::int32_t ErrorCode = 0;
  std::string Message;
};

class IGlimtidePlatform {
 public:
  using LoginSuccessCallback = std::function<void(const GlimtideLoginResult&)>;
  using LoginFailureCallback = std::function<void(const GlimtideLoginFailureResult&)>;

  virtual ~IGlimtidePlatform() = default;
  virtual void Initialize(std::string_view sdk_init_json) = 0;
  // Callbacks are removed by the token their Add returned.
  virtual host::EventToken AddLoginSuccess(LoginSuccessCallback callback) = 0;
  virtual void RemoveLoginSuccess(host::EventToken callback) = 0;
  virtual host::EventToken AddLoginFailure(LoginFailureCallback callback) = 0;
  virtual void RemoveLoginFailure(host::EventToken callback) = 0;
  virtual void StartLogin() = 0;
  virtual void Logout() = 0;
  virtual host::tasks::Task<GlimtidePaymentResult> PayAsync(std::string order_no,
                                                            std::string glimtide_pay_json) = 0;
  virtual host::tasks::Task<GlimtideShareResult> ShareWechatAsync(
      std::int32_t func_id, std::int32_t share_type, std::int32_t we_chat_scene_tag,
      std::string title, std::string content, std::string web_url, std::string thumb_image_url,
      std::string local_path, std::int32_t image_id) = 0;
  virtual host::tasks::Task<GlimtideShareResult> ShareQQAsync(
      std::int32_t func_id, std::int32_t qq_target, std::string title, std::string content,
      std::string web_url, std::string thumb_image_url) = 0;
};

}  // namespace corvane::startup
