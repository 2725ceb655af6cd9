// A stand-in for the app's native loader library "bootstrap": the two C functions the system
// calls, and controls through which tests set the device's ABI and read the calls back.
// Threading: thread-safe; a returned text stays valid until the next call on the same thread.
#pragma once

#include <string>
#include <vector>

#include "host/android/device_classes.h"

extern "C" {
// The device's ABI name, as the native-library archives name it.
const char* get_arch_abi();
// From the next start on, load the native libraries from `_data_path`; returns a report text.
const char* use_data_dir(const char* _data_path, const char* _apk_path);
}

namespace corvane::host::android {

class BootstrapLibrary {
 public:
  // "arm64-v8a" until set.
  static void SetArchAbi(std::string abi);
  // Every call, with its arguments (a null text shows as "null").
  static std::vector<JavaCall> Calls();
  // The folder the last use_data_dir named; empty before.
  static std::string DataDir();
  static void ResetForTest();
};

}  // namespace corvane::host::android
