// The providers of the app's paths for Android, iOS, the browser and Windows desktop.
// Threading: main thread.
#pragma once

#include <string>

#include "update/app_path/abs_app_path.h"

namespace corvane::update::app_path {

// Writable root: the persistent data folder and "/"; asset bundles under "<root>/AB/" (two
// separators in a row); extraction from the relative "Android/".
class AndAppPath : public AbsAppPath {
 public:
  std::string PlatformName() override;
  std::string ExtractABPath() override;
  std::string initOpreablePath() override;
  std::string AbPath() override;
  std::string initPbRootPath() override;
  // Under the holder's provider's writable root, whichever object it is asked of.
  std::string LuaSrcPath() override;
};

class IOSAppPath : public AbsAppPath {
 public:
  std::string PlatformName() override;
  std::string ExtractABPath() override;
  std::string initOpreablePath() override;
  std::string AbPath() override;
  std::string initPbRootPath() override;
};

// Everything lives in the packaged "WebPlayer" folder, in the editor too.
class WebGLAppPath : public AbsAppPath {
 public:
  std::string applicationPath() override;
  std::string initOpreablePathOnEditor() override;
  std::string initOpreablePath() override;
  std::string AbPath() override;
  std::string initPbRootPath() override;
};

class WinAppPath : public AbsAppPath {
 public:
  std::string PlatformName() override;
  std::string initOpreablePath() override;
  std::string AbPath() override;
  std::string initPbRootPath() override;
};

}  // namespace corvane::update::app_path
