// Supplementary metadata images: reading never raises and answers a known code; an image read
// as OK writes back to the same bytes; loading one never raises. The first input byte says
// whether the target appends the image's checksum itself (bit 0), so mutations reach the body.
#include "fuzz/fuzz_target.h"
#include "host/bytes/bytes.h"
#include "host/checksum.h"
#include "host/code/interpreter.h"
#include "host/code/reflection.h"
#include "host/text.h"

namespace {

using corvane::fuzz::Bytes;
namespace code = corvane::host::code;
namespace host = corvane::host;

// Turns a finished image into a fuzz input: drops the four checksum bytes at its end and puts a
// mode byte in front with bit 0 set, so the target computes them again. Mode 2 becomes byte 3,
// which also selects load mode (3 >> 1) % 3 = 1. The image must hold at least four bytes, or the
// size would wrap.
Bytes WithoutChecksum(Bytes image, std::uint8_t mode) {
  image.resize(image.size() - 4);
  image.insert(image.begin(), static_cast<std::uint8_t>(mode | 1));
  return image;
}

void Seeds(corvane::fuzz::Seeds& out) {
  const auto assemblies = code::GetAssemblies();
  if (!assemblies.empty()) {
    Bytes image = code::WriteMetadataImage(code::DescribeAssembly(*assemblies.front()));
    out.Add("built-in", WithoutChecksum(image, 0));
    // Mode byte 0 leaves bit 0 clear, so the target uses the checksum already in the image.
    image.insert(image.begin(), 0);
    out.Add("built-in-with-checksum", image);
  }
  code::MetadataImage made{"Game.Logic", {"Game.Logic.A", "Game.Logic.\xe4\xb8\xad", "B"}};
  out.Add("names", WithoutChecksum(code::WriteMetadataImage(made), 2));
  made.format_variant = 7;
  out.Add("other-variant", WithoutChecksum(code::WriteMetadataImage(made), 0));
  out.Add("non-utf8-name",
          WithoutChecksum(code::WriteMetadataImage({"Game.\xff\xfe", {"\xc0\x80"}}), 0));
}

}  // namespace

CORVANE_FUZZ_TARGET(metadata_image, Seeds) {
  if (data.empty()) return;
  const std::uint8_t mode = data[0];
  Bytes image(data.begin() + 1, data.end());
  if (mode & 1) {
    // Computed before anything is appended, so it covers the body alone and lands where
    // WithoutChecksum cut it off.
    const std::uint32_t crc = host::Crc32(image);
    host::bytes::ByteWriter tail;
    tail.WriteLe(crc);
    const Bytes crc_bytes = tail.Take();
    image.insert(image.end(), crc_bytes.begin(), crc_bytes.end());
  }
  code::MetadataImage read;
  const code::AotImageLoadCode result = code::ReadMetadataImage(image, read);
  // A name equal to the bare decimal number would mean the code has no name of its own.
  FUZZ_CHECK(code::AotImageLoadCodeName(result) != std::to_string(static_cast<int>(result)));
  if (result == code::AotImageLoadCode::OK) {
    // An image with a blank name is left out of the byte comparison, even when it was read as OK.
    bool writable = !host::text::IsBlank(read.assembly_name);
    for (const auto& name : read.type_names) writable = writable && !host::text::IsBlank(name);
    if (writable) FUZZ_CHECK(code::WriteMetadataImage(read) == image);
  }
  const auto load_mode = static_cast<code::AotImageMode>((mode >> 1) % 3);
  const code::AotImageLoadCode loaded = code::LoadMetadataForAOTAssembly(image, load_mode);
  FUZZ_CHECK(code::AotImageLoadCodeName(loaded) != std::to_string(static_cast<int>(loaded)));
  // Loading must refuse a bad image with the code that reading gave; after a good read, loading
  // may still answer another code.
  if (result != code::AotImageLoadCode::OK) FUZZ_CHECK(loaded == result);
}
