/*
 * Turns a reflected method into an event handler. The factory checks the parameter's type first,
 * then BindFailure compares signature and target with what a `void(Record&)` handler needs. A
 * method that passes is wrapped in a MethodEventInfo, which the event system later reaches through
 * HandleEvent and Call.
 */
#include "foundation/event_info_method_factory.h"

#include <exception>
#include <string>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::foundation {

namespace code = host::code;

namespace {

constexpr const char* kBindFailed = "[EventInfoFactory] 创建委托失败：";

// A handler that calls a reflected method with the record by reference.
class MethodEventInfo final : public EventInfoMethodBase {
 public:
  MethodEventInfo(const code::Type& type, std::int32_t sceneType, EventOwner owner,
                  const code::Method& method, code::ObjectRef target)
      : EventInfoMethodBase(type, sceneType, std::move(owner)), method_(&method), target_(target) {}

 private:
  void Call(void* eventData) override {
    try {
      method_->Invoke(target_, {code::Argument{&Type(), eventData, false}});
    } catch (const host::TargetInvocationException& error) {
      // The handler's own error, not the reflection layer's wrapper.
      if (error.InnerException()) std::rethrow_exception(error.InnerException());
      // A wrapper that carries no inner error goes on as it is, so HandleEvent still has something
      // to log.
      throw;
    }
  }

  const code::Method* method_;
  // Borrowed: only the owner check in HandleEvent keeps Call from using an instance that is gone.
  code::ObjectRef target_;
};

// Why `method` cannot be called as a handler of its first parameter on `instance`, or empty.
std::string BindFailure(code::ObjectRef instance, const code::Method& method) {
  // Tested before the signature, so a missing target gets this message even when the parameters do
  // not fit either.
  if (!method.IsStatic() && instance.Get() == nullptr)
    return "Non-static method requires a target.";
  const auto parameters = method.Parameters();
  // Handlers share one record and may change it, so a by-value or const parameter is refused.
  // Types are compared by descriptor address, as the event system does for its map keys.
  const bool signature_matches = !method.IsGeneric() && parameters.size() == 1 &&
                                 parameters[0].is_by_ref && !parameters[0].is_const &&
                                 &method.ReturnType() == &code::TypeOf<void>();
  const bool target_matches =
      method.IsStatic() ? instance.Get() == nullptr
                        : instance.GetType() != nullptr &&
                              instance.GetType()->CastTo(instance.Get(), method.DeclaringType());
  if (signature_matches && target_matches) return {};
  return "Cannot bind to the target method because its signature is not compatible with that of "
         "the delegate type.";
}

}  // namespace

std::shared_ptr<IEventInfoMethod> EventInfoMethodFactory::CreateEventInfo(
    code::ObjectRef instance, const code::Method& method,
    const AutoEventInfoTriggerAttribute& autoEventInfoTriggerAttribute, EventOwner owner) {
  if (method.Parameters().empty()) {
    throw host::ArgumentException("The method '" + method.Name() + "' has no parameters.",
                                  "method");
  }
  const code::Parameter& record = method.Parameters()[0];
  const code::Type& type = *record.type;
  const std::string where =
      method.DeclaringType().FullName() + "." + method.Name() + " 参数类型=" + type.FullName();
  // Comes before the value type test, so such a record is logged rather than raised. Taken by
  // value it passes here and is refused by BindFailure, which wants a reference.
  if (record.is_by_ref && type.IsByRefLike()) {
    host::log::Error(kBindFailed + where + "&, 错误= 不支持ref类型结构体");
    return nullptr;
  }
  // Raised before BindFailure runs, so a reference type leaves no log line.
  if (!type.IsValueType()) {
    throw host::ArgumentException("GenericArguments[0], '" + type.FullName() +
                                  "', on 'DEventProcessor`1[T]' violates the constraint of type "
                                  "'T'.");
  }
  if (const std::string failure = BindFailure(instance, method); !failure.empty()) {
    host::log::Error(kBindFailed + where + ", 错误=" + failure);
    return nullptr;
  }
  try {
    return std::make_shared<MethodEventInfo>(type, autoEventInfoTriggerAttribute.SceneType(),
                                             std::move(owner), method, instance);
  } catch (...) {
    host::log::Error("[EventInfoFactory] 创建 EventInfo 实例异常：" +
                     host::ErrorText(std::current_exception()));
    return nullptr;
  }
}

}  // namespace corvane::foundation
