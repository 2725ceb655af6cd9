// The code interpreter's two loads: supplementary metadata images for assemblies built into the
// program, and assembly images (code images) that join the domain from their bytes.
//
// A metadata image, little-endian:
//   "CVMD" | u16 format version | u16 format variant
//   | u16 length, assembly simple name (UTF-8) | u32 count, then per type: u16 length, full name
//   | u32 CRC-32 of everything before it
// It names the built-in assembly it supplements and the types it describes: in `Consistent`
// mode exactly that assembly's types, in `SuperSet` mode at least them.
//
// Threading: loads may run on any thread; loads of code images run one at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/code/reflection.h"

namespace corvane::host::code {

enum class AotImageMode : std::int32_t { Consistent = 0, SuperSet = 1 };

// Results of loading a metadata image.
enum class AotImageLoadCode : std::int32_t {
  OK = 0,
  BAD_IMAGE = 1,
  NOT_IMPLEMENT = 2,
  AOT_ASSEMBLY_NOT_FIND = 3,
  HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY = 4,
  HOMOLOGOUS_ASSEMBLY_HAS_LOADED = 5,
  INVALID_HOMOLOGOUS_MODE = 6,
  PDB_BAD_FILE = 7,
  UNKNOWN_IMAGE_FORMAT = 8,
  UNSUPPORT_FORMAT_VERSION = 9,
  UNMATCH_FORMAT_VARIANT = 10,
};

// "OK", "BAD_IMAGE", ...; the number for a value outside the list.
std::string AotImageLoadCodeName(AotImageLoadCode code);

inline constexpr std::uint16_t kMetadataImageVersion = 1;
// The variant this runtime reads; images built for another are refused.
inline constexpr std::uint16_t kMetadataImageVariant = 1;

struct MetadataImage {
  std::string assembly_name;
  std::vector<std::string> type_names;
  std::uint16_t format_version = kMetadataImageVersion;
  std::uint16_t format_variant = kMetadataImageVariant;
};

// The bytes of `image`. Raises ArgumentException for a blank or over-long name.
std::vector<std::uint8_t> WriteMetadataImage(const MetadataImage& image);
// The image that describes a built-in assembly exactly.
MetadataImage DescribeAssembly(const Assembly& assembly);
// Reads an image; anything but OK leaves `out` unspecified.
AotImageLoadCode ReadMetadataImage(std::span<const std::uint8_t> bytes, MetadataImage& out);

// Loads supplementary metadata for the built-in assembly that the image names. Checks in this
// order: the image (BAD_IMAGE, UNKNOWN_IMAGE_FORMAT, UNSUPPORT_FORMAT_VERSION,
// UNMATCH_FORMAT_VARIANT), the mode (INVALID_HOMOLOGOUS_MODE), the assembly
// (AOT_ASSEMBLY_NOT_FIND; HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY for one loaded from a code
// image), a second load for it (HOMOLOGOUS_ASSEMBLY_HAS_LOADED), then the types against the
// mode (BAD_IMAGE). Never raises for bad input.
AotImageLoadCode LoadMetadataForAOTAssembly(std::span<const std::uint8_t> image, AotImageMode mode);
// Whether metadata was loaded for `assembly`.
bool HasSupplementaryMetadata(const Assembly& assembly);

// The dynamic loader trusts the headers: a segment that runs past the end of the file faults
// inside dlopen. So LoadAssembly first checks that `image` is a shared object for this platform
// whose program headers and segments' file ranges lie inside it; BadImageFormatException
// otherwise. Never loads anything.
void CheckSharedObject(std::span<const std::uint8_t> image);

// Loads a code image (a shared object for this platform, see host/code/code_image.h) from its
// bytes and runs its entry, whose assembly then joins the domain. Raises
// BadImageFormatException for bytes that are no loadable image, an image without entry or
// assembly, or an entry whose registration fails (that error inside, e.g. a type registered
// already); InvalidOperationException for the bytes of an image loaded already. Once accepted
// by the dynamic loader an image stays loaded for the life of the process, also after a
// failure, since its code may be referenced already.
const Assembly& LoadAssembly(std::span<const std::uint8_t> image);

}  // namespace corvane::host::code
