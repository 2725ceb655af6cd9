// The interpreter as the code-pack loaders reach it: load a supplementary metadata image, load an
// assembly image, list the running domain's assemblies. The default forwards to host/code;
// tests put their own in its place to control what a commit returns and how long it takes.
// Threading: main thread (the loaders' thread); the default is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/code/interpreter.h"
#include "host/code/reflection.h"

namespace corvane::hotcode {

class IHotCodeInterpreter {
 public:
  virtual ~IHotCodeInterpreter() = default;

  virtual host::code::AotImageLoadCode LoadMetadataForAOTAssembly(
      std::span<const std::uint8_t> image, host::code::AotImageMode mode) = 0;
  // The assembly the image brought into the domain; raises for bytes it refuses.
  virtual const host::code::Assembly& LoadAssembly(std::span<const std::uint8_t> image) = 0;
  // The running domain's assemblies in load order.
  virtual std::vector<const host::code::Assembly*> GetAssemblies() = 0;

  // The process's interpreter (host/code).
  static std::shared_ptr<IHotCodeInterpreter> Default();
};

}  // namespace corvane::hotcode
