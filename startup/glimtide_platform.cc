/*
 * Registers the login, payment and share facade and its four result records with the host's code
 * registry, so that they can be found as types of one contracts assembly.
 */
#include "startup/glimtide_platform.h"

#include "host/code/registration.h"

namespace corvane::startup {

CORVANE_REGISTER_TYPES(assembly, "Platform.Glimtide.Contracts") {
  using host::code::TypeFlags;
  // The type names carry a leading namespace part that the assembly name lacks, so neither can be
  // derived from the other.
  assembly
      .Type<IGlimtidePlatform>("Wendmoor.Platform.Glimtide.Contracts.IGlimtidePlatform",
                               TypeFlags::Interface)
      .Type<GlimtideLoginResult>("Wendmoor.Platform.Glimtide.Contracts.GlimtideLoginResult",
                                 TypeFlags::ValueType)
      .Type<GlimtidePaymentResult>("Wendmoor.Platform.Glimtide.Contracts.GlimtidePaymentResult",
                                   TypeFlags::ValueType)
      .Type<GlimtideShareResult>("Wendmoor.Platform.Glimtide.Contracts.GlimtideShareResult",
                                 TypeFlags::ValueType)
      .Type<GlimtideLoginFailureResult>(
          "Wendmoor.Platform.Glimtide.Contracts.GlimtideLoginFailureResult", TypeFlags::ValueType);
}

}  // namespace corvane::startup
