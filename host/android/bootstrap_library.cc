/*
 * Answers the two C entry points from one mutex-guarded state and logs their calls there with the
 * arguments as text. BootstrapLibrary sets the ABI they report, reads the log and the data folder
 * back, and can restore the first values.
 */
#include "host/android/bootstrap_library.h"

#include <mutex>

namespace corvane::host::android {
namespace {

struct State {
  std::mutex mutex;
  std::string abi = "arm64-v8a";
  std::vector<JavaCall> calls;
  std::string data_dir;
};
State& S() {
  static State& s = *new State;
  return s;
}

std::string Text(const char* text) { return text ? text : "null"; }

// The C functions return a pointer into this string after the lock is gone; one string per thread
// keeps a call on another thread from overwriting it.
thread_local std::string returned;

}  // namespace

void BootstrapLibrary::SetArchAbi(std::string abi) {
  std::lock_guard lock(S().mutex);
  S().abi = std::move(abi);
}
std::vector<JavaCall> BootstrapLibrary::Calls() {
  std::lock_guard lock(S().mutex);
  return S().calls;
}
std::string BootstrapLibrary::DataDir() {
  std::lock_guard lock(S().mutex);
  return S().data_dir;
}
void BootstrapLibrary::ResetForTest() {
  std::lock_guard lock(S().mutex);
  S().abi = "arm64-v8a";
  S().calls.clear();
  S().data_dir.clear();
}

}  // namespace corvane::host::android

using corvane::host::android::JavaCall;

extern "C" const char* get_arch_abi() {
  auto& s = corvane::host::android::S();
  std::lock_guard lock(s.mutex);
  s.calls.push_back(JavaCall{"get_arch_abi", {}});
  corvane::host::android::returned = s.abi;
  return corvane::host::android::returned.c_str();
}

extern "C" const char* use_data_dir(const char* _data_path, const char* _apk_path) {
  auto& s = corvane::host::android::S();
  std::lock_guard lock(s.mutex);
  const std::string data = corvane::host::android::Text(_data_path);
  s.calls.push_back(JavaCall{"use_data_dir", {data, corvane::host::android::Text(_apk_path)}});
  // A null path is logged and reported as "null" but stored as an empty folder.
  s.data_dir = _data_path ? data : std::string();
  corvane::host::android::returned = "bootstrap: native libraries load from " + data;
  return corvane::host::android::returned.c_str();
}
