// The checks a code image passes before the dynamic loader sees it (the image is never
// loaded here): anything refused raises BadImageFormatException; anything accepted is a
// little-endian 64-bit shared object for this machine whose program headers and every
// segment's file range lie inside the bytes, with a loadable and a dynamic segment.
#include <elf.h>

#include <cstring>

#include "fuzz/fuzz_target.h"
#include "host/code/interpreter.h"
#include "host/errors.h"

namespace {

using corvane::fuzz::Bytes;
namespace host = corvane::host;

// The smallest image the checks accept: the ELF header, two program headers, a few bytes.
Bytes MinimalImage(std::uint16_t extra_segments) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
#if defined(__x86_64__)
  header.e_machine = EM_X86_64;
#else
  header.e_machine = EM_AARCH64;
#endif
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof header;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = static_cast<std::uint16_t>(2 + extra_segments);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  const std::uint64_t end = sizeof header + header.e_phnum * sizeof(Elf64_Phdr) + 16;
  segments[0] = {PT_LOAD, PF_R, 0, 0, 0, end, end + 64, 4096};
  segments[1] = {PT_DYNAMIC, PF_R, end - 16, end - 16, end - 16, 16, 16, 8};
  for (std::size_t i = 2; i < segments.size(); ++i) segments[i] = {PT_NOTE, PF_R, 0, 0, 0, 8, 8, 4};
  Bytes image(end, 0);
  std::memcpy(image.data(), &header, sizeof header);
  std::memcpy(image.data() + sizeof header, segments.data(), segments.size() * sizeof(Elf64_Phdr));
  return image;
}

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("minimal", MinimalImage(0));
  out.Add("notes", MinimalImage(3));
  Bytes truncated = MinimalImage(0);
  truncated.resize(truncated.size() - 1);
  out.Add("truncated", truncated);
}

bool Inside(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

CORVANE_FUZZ_TARGET(code_image_check, Seeds) {
  try {
    corvane::host::code::CheckSharedObject(data);
  } catch (const corvane::host::code::BadImageFormatException&) {
    return;
  }
  Elf64_Ehdr header;
  FUZZ_CHECK(data.size() >= sizeof header);
  std::memcpy(&header, data.data(), sizeof header);
  FUZZ_CHECK(std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_type == ET_DYN);
  FUZZ_CHECK(header.e_phnum > 0 && header.e_phentsize == sizeof(Elf64_Phdr));
  FUZZ_CHECK(Inside(header.e_phoff, header.e_phnum * sizeof(Elf64_Phdr), data.size()));
  bool loadable = false;
  bool dynamic = false;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, data.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    FUZZ_CHECK(Inside(segment.p_offset, segment.p_filesz, data.size()));
    loadable = loadable || segment.p_type == PT_LOAD;
    dynamic = dynamic || segment.p_type == PT_DYNAMIC;
  }
  FUZZ_CHECK(loadable && dynamic);
}
