// The process-wide holder of the path provider in use: in this build always the Android one.
// Threading: main thread.
#pragma once

#include <memory>

#include "update/app_path/abs_app_path.h"

namespace corvane::update::app_path {

class AppPathSington {
 public:
  // The one holder of the process, created on first use; both names give the same object.
  static AppPathSington& Instance();
  static AppPathSington& Ins() { return Instance(); }

  IAppPath& AppPath() const noexcept { return *app_path_; }

 private:
  AppPathSington();
  std::unique_ptr<IAppPath> app_path_;
};

}  // namespace corvane::update::app_path
