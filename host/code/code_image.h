// The entry point of a code image: a shared object, built with the CMake helper
// corvane_code_image(), whose bytes LoadAssembly (host/code/interpreter.h) loads. Its one
// exported entry registers its types into a new assembly whose simple name it declares:
//
//   CORVANE_CODE_IMAGE(assembly, "Corvane.HotUpdate.Smoke") {
//     assembly.Type<SmokeEntry>("GameBusiness.HotUpdate.Smoke.HotUpdateSmokeEntry")
//         .Interface<IStartupHotUpdateEntrypoint>();
//   }
//
// The image links the project's shared libraries and so shares their process-wide state; the
// interfaces it implements are registered by them. Its assembly and types join the domain only
// when the entry has returned. Threading: the loader runs the entry on the loading thread.
#pragma once

#include <memory>
#include <string_view>

#include "host/code/registration.h"

namespace corvane::host::code {

// What the loader hands an image's entry point.
class ImageLoadContext {
 public:
  ImageLoadContext();
  ~ImageLoadContext();
  ImageLoadContext(const ImageLoadContext&) = delete;
  ImageLoadContext& operator=(const ImageLoadContext&) = delete;

  // Registers the image's assembly; an image declares exactly one.
  void Register(std::string_view assembly_name, detail::RegisterFn body);

 private:
  friend class detail::Registry;
  std::unique_ptr<detail::AssemblyState> state_;
};

// The exported symbol the loader calls.
inline constexpr const char* kCodeImageEntrySymbol = "corvane_code_image_entry";

#define CORVANE_CODE_IMAGE(builder, assembly_name)                                 \
  static void corvane_code_image_body(::corvane::host::code::AssemblyBuilder&);    \
  extern "C" __attribute__((visibility("default"))) void corvane_code_image_entry( \
      ::corvane::host::code::ImageLoadContext& context) {                          \
    context.Register(assembly_name, &corvane_code_image_body);                     \
  }                                                                                \
  static void corvane_code_image_body(::corvane::host::code::AssemblyBuilder& builder)

}  // namespace corvane::host::code
