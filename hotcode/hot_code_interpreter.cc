/*
 * Forwards the three interpreter calls unchanged to the free functions of host/code, behind one
 * shared object that callers reach through the interface.
 */
#include "hotcode/hot_code_interpreter.h"

namespace corvane::hotcode {
namespace {

class DefaultInterpreter final : public IHotCodeInterpreter {
 public:
  host::code::AotImageLoadCode LoadMetadataForAOTAssembly(std::span<const std::uint8_t> image,
                                                          host::code::AotImageMode mode) override {
    return host::code::LoadMetadataForAOTAssembly(image, mode);
  }
  const host::code::Assembly& LoadAssembly(std::span<const std::uint8_t> image) override {
    return host::code::LoadAssembly(image);
  }
  std::vector<const host::code::Assembly*> GetAssemblies() override {
    return host::code::GetAssemblies();
  }
};

}  // namespace

std::shared_ptr<IHotCodeInterpreter> IHotCodeInterpreter::Default() {
  // The shared_ptr is allocated once and never deleted, so its destructor does not run at process
  // exit and a late caller still gets a live object.
  static const auto& interpreter =
      *new std::shared_ptr<IHotCodeInterpreter>(std::make_shared<DefaultInterpreter>());
  return interpreter;
}

}  // namespace corvane::hotcode
