// What the code-image tests and their test images share: the interface the image implements
// (registered by the test program) and the attribute both mark types with.
#pragma once

#include <string>

namespace corvane::host::code::testdata {

class IGreeter {
 public:
  virtual ~IGreeter() = default;
  virtual std::string Greet() const = 0;
};

struct ScanMarkerAttribute {
  int Order = 0;
};

}  // namespace corvane::host::code::testdata
