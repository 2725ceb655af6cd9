// Where the app's folders are: the writable root, the asset-bundle folders, the extraction
// folder and the script and protocol-data roots, behind one interface with a provider per
// platform. Paths are plain text exactly as the update code concatenates them (no
// normalisation: Android's asset-bundle path keeps its double separator).
// Threading: main thread (the providers cache without a lock).
#pragma once

#include <string>
#include <string_view>

namespace corvane::update::app_path {

class IAppPath {
 public:
  virtual ~IAppPath() = default;

  // The app's packaged data folder.
  virtual std::string applicationPath() = 0;
  // The platform's folder name.
  virtual std::string PlatformName() = 0;
  // Where packaged asset bundles are extracted from or to.
  virtual std::string ExtractABPath() = 0;
  // The writable root.
  virtual std::string operablePath() = 0;
  // The asset-bundle folder.
  virtual std::string AbPath() = 0;
  // The root of the protocol-buffer data; computed once, then cached.
  virtual std::string getPbPath() = 0;
  // The script-source folder.
  virtual std::string LuaSrcPath() = 0;
};

// Path text helpers.
class Ext {
 public:
  Ext() = delete;
  // The running platform's directory separator: "\" on Windows, "/" elsewhere.
  static char DirectorySeparatorChar();
  // `path` with every "/" replaced by the platform's directory separator.
  static std::string FormalPath(std::string_view path);
  // `head` and `tail` joined by one separator, none added when `head` is empty or already ends
  // with one.
  static std::string Combine(std::string_view head, std::string_view tail);
};

class AbsAppPath : public IAppPath {
 public:
  std::string applicationPath() override;
  std::string ExtractABPath() override;
  // The running platform's name as the engine's platform enumeration spells it.
  std::string PlatformName() override;
  // The editor's writable root: the editor kit's registered root, the platform name, "/".
  virtual std::string initOpreablePathOnEditor();
  virtual std::string initOpreablePath() = 0;
  virtual std::string initPbRootPath() = 0;
  std::string AbPath() override = 0;
  std::string LuaSrcPath() override;

  // The editor's or the device's writable root, asked anew each time.
  std::string operablePath() final;
  std::string getPbPath() final;

 private:
  std::string pb_path_;
};

}  // namespace corvane::update::app_path
