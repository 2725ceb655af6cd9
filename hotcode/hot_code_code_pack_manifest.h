// The code-pack manifest: the JSON document, shipped as a text asset, that tells the code-pack
// loader what to load. The keys are the field names below; an absent (or null) key keeps the
// default, enumerations are integers, sizes and offsets 64-bit. The build pipeline writes it;
// nothing here does. A null entry of a list stays an absent item, which every reader of the
// lists refuses or skips in its own way.
// Threading: plain values; the parser is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/code/interpreter.h"

namespace corvane::hotcode {

using AotImageMode = host::code::AotImageMode;

// The blob that holds every image end to end (schema 3).
struct HotCodeCodePackBlob {
  // Asset address of the blob's binary asset.
  std::string Address;
  // The blob's exact length in bytes.
  std::int64_t Size = 0;
  // MD5 of all its bytes as hexadecimal text, compared without regard to case.
  std::string Md5;

  bool operator==(const HotCodeCodePackBlob&) const = default;
};

// A supplementary metadata image for an assembly built into the program.
struct HotCodeAotMetadataItem {
  // Asset address of the image (item-by-item mode).
  std::string Address;
  // Simple name of the built-in assembly the image supplements.
  std::string AssemblyName;
  // Handed to the interpreter unchanged: `Consistent` 0, `SuperSet` 1.
  std::int32_t Mode = static_cast<std::int32_t>(AotImageMode::SuperSet);
  std::int64_t Size = 0;
  // Carried; not verified by the loaders.
  std::string Md5;
  // Where the image lies in the blob (schema 3).
  std::int64_t BlobOffset = 0;
  std::int64_t BlobLength = 0;

  bool operator==(const HotCodeAotMetadataItem&) const = default;
};

// A hot-update assembly image.
struct HotCodeAssemblyItem {
  std::string Address;
  // The simple name the image's assembly carries.
  std::string AssemblyName;
  std::int64_t Size = 0;
  // Also what each on-load initializer's AssemblyMd5 must match.
  std::string Md5;
  std::int64_t BlobOffset = 0;
  std::int64_t BlobLength = 0;

  bool operator==(const HotCodeAssemblyItem&) const = default;
};

// A static method of a hot-update assembly to invoke once the assemblies are loaded.
struct HotCodeRuntimeInitializeItem {
  std::string AssemblyName;
  std::string AssemblyMd5;
  std::string DeclaringTypeFullName;
  std::string MethodName;
  // The method's metadata token in that assembly; 0 is invalid.
  std::int32_t MetadataToken = 0;
  // The on-load timing the method declares: 0 after the first scene has loaded, 1 before it
  // loads, 2 after the assemblies have loaded, 3 before the splash screen, 4 at subsystem
  // registration.
  std::int32_t LoadType = 0;
  // Ascending order of invocation.
  std::int32_t InvocationOrder = 0;

  bool operator==(const HotCodeRuntimeInitializeItem&) const = default;
};

struct HotCodeCodePackManifest {
  // 4 and above are refused; 3 loads from the blob, anything lower item by item.
  std::int32_t SchemaVersion = 2;
  std::string CodePackVersion = "0.0.0";
  // Whether a failed load after a successful manifest read fails the start.
  bool Required = false;
  std::string EntryAssemblyName = "Corvane.HotUpdate.Smoke";
  std::string EntryTypeName = "GameBusiness.HotUpdate.Smoke.HotUpdateSmokeEntry";
  // Absent, or with a blank Address: no blob.
  std::optional<HotCodeCodePackBlob> CodePackBlob;
  std::vector<std::optional<HotCodeAotMetadataItem>> AotMetadata;
  std::vector<std::optional<HotCodeRuntimeInitializeItem>> RuntimeInitializeItems;
  std::vector<std::optional<HotCodeAssemblyItem>> HotUpdateAssemblies;

  bool operator==(const HotCodeCodePackManifest&) const = default;
};

// The manifest in `text`; nullopt when the document is no object (null, a list, a number). Raises
// an ArgumentException for text that is not JSON and an InvalidDataException naming the key for
// a field of the wrong kind or a number outside its field's range; neither quotes the text.
std::optional<HotCodeCodePackManifest> ParseCodePackManifest(std::string_view text);

}  // namespace corvane::hotcode
