// The code image the tests load from its bytes.
#include <string>

#include "host/code/code_image.h"
#include "host/code/testdata/test_contract.h"
#include "host/errors.h"

namespace corvane::host::code::testdata {
namespace {

// Registered below under IGreeter, the interface from the shared header, so the class itself can
// stay in the unnamed namespace.
class Greeter final : public IGreeter {
 public:
  std::string Greet() const override { return "hello from the image"; }
};

class Statics {
 public:
  static int Add(int a, int b) { return a + b; }
  // Throws on each call, so invoking the registered "Fail" ends in InvalidOperationException.
  static void Fail() { throw InvalidOperationException("initializer failed"); }
};

}  // namespace
}  // namespace corvane::host::code::testdata

CORVANE_CODE_IMAGE(assembly, "Corvane.CodeTest.Image") {
  using namespace corvane::host::code::testdata;
  // Aggregate initialisation sets Order to 2 in place of its default 0.
  assembly.Type<Greeter>("CodeTest.Image.Greeter")
      .Interface<IGreeter>()
      .Attribute(ScanMarkerAttribute{2});
  assembly.Type<Statics>("CodeTest.Image.Statics")
      .Method<&Statics::Add>("Add")
      .Method<&Statics::Fail>("Fail");
}
