/*
 * Loads code images into the process and checks metadata images against assemblies already
 * registered. A code image passes header checks, is claimed in a process-wide table, goes through
 * a memory file to the dynamic loader, and has its entry run before its assembly is published. A
 * metadata image is parsed into names, matched with the assembly of that name, and marked in the
 * registry. The two paths meet in the registry, while the claim table, guarded by its mutex,
 * belongs to code images alone.
 */
#include "host/code/interpreter.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "host/bytes/bytes.h"
#include "host/checksum.h"
#include "host/code/code_image.h"
#include "host/code/registry.h"
#include "host/text.h"

namespace corvane::host::code {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'C', 'V', 'M', 'D'};
// The four magic bytes, then version and variant at two bytes each.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kChecksumSize = 4;

#if defined(__x86_64__)
// An image built for the other processor is refused by the header check, before the dynamic loader
// sees it.
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "code images are built for x86-64 and arm64 only"
#endif

void PutText(bytes::ByteWriter& out, std::string_view text) {
  // The length goes out as 16 bits, so a longer name would have its count cut short by the cast
  // below.
  if (text::IsBlank(text) || text.size() > 0xFFFF) {
    throw ArgumentException("A metadata image holds names of 1 to 65535 bytes, not blank.",
                            "image");
  }
  out.WriteLe(static_cast<std::uint16_t>(text.size()));
  out.WriteText(text);
}

// A name: its byte count (1 to 65535) and its bytes.
std::string ReadText(bytes::ByteReader& reader) {
  const auto length = reader.ReadLe<std::uint16_t>();
  // Failing the reader lets the caller test once after several names; a name cut off by the end of
  // the input fails it the same way.
  if (length == 0) reader.Fail();
  return std::string(reader.ReadText(length));
}

// Each step depends on the hash so far, so byte order counts. Paired with the size, the result is
// the key by which a repeated image is recognised.
std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

bool FitsIn(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  // Subtracts where a sum could wrap. With size 100 and offset 90, a length of 10 fits and 11 does
  // not; an empty range at offset 100 fits.
  return offset <= size && length <= size - offset;
}

}  // namespace

void CheckSharedObject(std::span<const std::uint8_t> image) {
  Elf64_Ehdr header;
  if (image.size() < sizeof header) {
    throw BadImageFormatException("The code image is not a shared object for this platform.");
  }
  // Copied out because the span's bytes need not be aligned for the struct.
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN ||
      header.e_machine != kMachine) {
    throw BadImageFormatException("The code image is not a shared object for this platform.");
  }
  // The loop below steps by `sizeof(Elf64_Phdr)`, so the entry size must equal it and the whole
  // table must lie inside the image.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
      !FitsIn(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), image.size())) {
    throw BadImageFormatException("The code image's program headers are damaged.");
  }
  bool loadable = false;
  bool dynamic = false;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    // The file range is checked for every segment type. A loadable segment may be larger in memory
    // than in the file, the rest being zero-filled, but not smaller.
    if (!FitsIn(segment.p_offset, segment.p_filesz, image.size()) ||
        (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz)) {
      throw BadImageFormatException("The code image is truncated or its segments are damaged.");
    }
    loadable = loadable || segment.p_type == PT_LOAD;
    dynamic = dynamic || segment.p_type == PT_DYNAMIC;
  }
  // A loadable segment supplies the mapped contents and the dynamic one the tables for symbols and
  // relocations; `dlopen` needs both.
  if (!loadable || !dynamic) {
    throw BadImageFormatException("The code image has no loadable dynamic segments.");
  }
}

namespace {

// A memory file holding the image. It stays open for good: the dynamic loader knows loaded
// objects by path, and a reused descriptor number would make it hand back an earlier image.
int WriteMemoryFile(std::span<const std::uint8_t> image) {
  const int fd = ::memfd_create("corvane-code-image", MFD_CLOEXEC);
  if (fd < 0) {
    throw IOException(std::string("Could not create a memory file for the code image: ") +
                      std::strerror(errno));
  }
  std::size_t written = 0;
  while (written < image.size()) {
    // A write may take only part of the data, so the loop resumes at `written`. An interrupted
    // call is repeated, while a result of 0 counts as failure so that the loop cannot spin.
    const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since `close` may overwrite `errno`.
      const int error = errno;
      ::close(fd);
      throw IOException(std::string("Could not write the code image: ") + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

using ImageKey = std::pair<std::size_t, std::uint64_t>;

// The lock guards only the bookkeeping: an image's own code (its static constructors, its entry)
// runs with it released, so an image that loads code does not hang the loader.
struct Loader {
  std::mutex mutex;
  std::map<ImageKey, const Assembly*> loaded;  // null while the image is being loaded
};

Loader& Images() {
  // Not freed, so the table still works for code that runs during static destruction.
  static Loader& loader = *new Loader;
  return loader;
}

}  // namespace

std::string AotImageLoadCodeName(AotImageLoadCode code) {
  switch (code) {
    case AotImageLoadCode::OK:
      return "OK";
    case AotImageLoadCode::BAD_IMAGE:
      return "BAD_IMAGE";
    case AotImageLoadCode::NOT_IMPLEMENT:
      return "NOT_IMPLEMENT";
    case AotImageLoadCode::AOT_ASSEMBLY_NOT_FIND:
      return "AOT_ASSEMBLY_NOT_FIND";
    case AotImageLoadCode::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY:
      return "HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY";
    case AotImageLoadCode::HOMOLOGOUS_ASSEMBLY_HAS_LOADED:
      return "HOMOLOGOUS_ASSEMBLY_HAS_LOADED";
    case AotImageLoadCode::INVALID_HOMOLOGOUS_MODE:
      return "INVALID_HOMOLOGOUS_MODE";
    case AotImageLoadCode::PDB_BAD_FILE:
      return "PDB_BAD_FILE";
    case AotImageLoadCode::UNKNOWN_IMAGE_FORMAT:
      return "UNKNOWN_IMAGE_FORMAT";
    case AotImageLoadCode::UNSUPPORT_FORMAT_VERSION:
      return "UNSUPPORT_FORMAT_VERSION";
    case AotImageLoadCode::UNMATCH_FORMAT_VARIANT:
      return "UNMATCH_FORMAT_VARIANT";
  }
  // Reached by a value outside the names above, which is shown as its number.
  return std::to_string(static_cast<std::int32_t>(code));
}

std::vector<std::uint8_t> WriteMetadataImage(const MetadataImage& image) {
  bytes::ByteWriter out;
  out.WriteBytes(kMagic);
  out.WriteLe(image.format_version);
  out.WriteLe(image.format_variant);
  PutText(out, image.assembly_name);
  out.WriteLe(static_cast<std::uint32_t>(image.type_names.size()));
  for (const std::string& name : image.type_names) PutText(out, name);
  // The checksum is computed before it is appended, so it covers everything from the magic to the
  // last name.
  out.WriteLe(Crc32(out.View()));
  return out.Take();
}

MetadataImage DescribeAssembly(const Assembly& assembly) {
  return {assembly.Name(), detail::Registry::TypeNames(assembly)};
}

// `out` may be partly filled when the result is not OK. The smallest accepted image has 19 bytes:
// 8 of header, 3 for a one-byte name, 4 for a type count of zero and 4 of checksum.
AotImageLoadCode ReadMetadataImage(std::span<const std::uint8_t> bytes, MetadataImage& out) {
  if (bytes.size() < kHeaderSize) return AotImageLoadCode::BAD_IMAGE;
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return AotImageLoadCode::UNKNOWN_IMAGE_FORMAT;
  }
  bytes::ByteReader header(bytes.subspan(kMagic.size(), 4));
  out.format_version = header.ReadLe<std::uint16_t>();
  out.format_variant = header.ReadLe<std::uint16_t>();
  // Tested ahead of the checksum, so an image in another format is reported as that and not as
  // damaged.
  if (out.format_version != kMetadataImageVersion)
    return AotImageLoadCode::UNSUPPORT_FORMAT_VERSION;
  if (out.format_variant != kMetadataImageVariant) return AotImageLoadCode::UNMATCH_FORMAT_VARIANT;
  // Without this, an image of 8 to 11 bytes would make the body length below wrap around.
  if (bytes.size() < kHeaderSize + kChecksumSize) return AotImageLoadCode::BAD_IMAGE;

  const std::size_t body_end = bytes.size() - kChecksumSize;
  if (bytes::LoadLe<std::uint32_t>(bytes.subspan(body_end).first<kChecksumSize>()) !=
      Crc32(bytes.first(body_end))) {
    return AotImageLoadCode::BAD_IMAGE;
  }
  bytes::ByteReader body(bytes.subspan(kHeaderSize, body_end - kHeaderSize));
  out.assembly_name = ReadText(body);
  const auto count = body.ReadLe<std::uint32_t>();
  // Each name takes at least three bytes; a larger count cannot be honest.
  if (body.Failed() || count > body.Remaining() / 3) return AotImageLoadCode::BAD_IMAGE;
  out.type_names.clear();
  // The limit on `count` above keeps a damaged number from reserving a huge amount of memory.
  out.type_names.reserve(count);
  for (std::uint32_t i = 0; i < count && !body.Failed(); ++i)
    out.type_names.push_back(ReadText(body));
  // The names must end exactly where the checksum begins; leftover bytes are an error.
  if (body.Failed() || body.Remaining() != 0) return AotImageLoadCode::BAD_IMAGE;
  return AotImageLoadCode::OK;
}

AotImageLoadCode LoadMetadataForAOTAssembly(std::span<const std::uint8_t> image,
                                            AotImageMode mode) {
  MetadataImage metadata;
  if (const auto code = ReadMetadataImage(image, metadata); code != AotImageLoadCode::OK) {
    return code;
  }
  if (mode != AotImageMode::Consistent && mode != AotImageMode::SuperSet) {
    return AotImageLoadCode::INVALID_HOMOLOGOUS_MODE;
  }
  const Assembly* aot = nullptr;
  bool interpreted = false;
  for (const Assembly* assembly : GetAssemblies()) {
    if (assembly->Name() != metadata.assembly_name) continue;
    // An assembly that did not come from a code image wins wherever it stands in the list. One
    // that did only changes which error is returned.
    if (!assembly->IsFromCodeImage()) {
      aot = assembly;
      break;
    }
    interpreted = true;
  }
  if (aot == nullptr) {
    return interpreted ? AotImageLoadCode::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY
                       : AotImageLoadCode::AOT_ASSEMBLY_NOT_FIND;
  }
  if (detail::Registry::MetadataLoaded(*aot)) {
    return AotImageLoadCode::HOMOLOGOUS_ASSEMBLY_HAS_LOADED;
  }
  const auto names = detail::Registry::TypeNames(*aot);
  // Sets drop duplicates and ignore order, and they supply the sorted ranges that `std::includes`
  // requires.
  const std::set<std::string> actual(names.begin(), names.end());
  const std::set<std::string> described(metadata.type_names.begin(), metadata.type_names.end());
  // If the assembly has types A and B, a description of A, B and C passes as SuperSet but not as
  // Consistent, and a description of A alone passes as neither.
  const bool matches =
      mode == AotImageMode::Consistent
          ? described == actual
          : std::includes(described.begin(), described.end(), actual.begin(), actual.end());
  if (!matches) return AotImageLoadCode::BAD_IMAGE;
  // The mark's own result decides, which covers a second caller that got past the earlier test at
  // the same time.
  return detail::Registry::MarkMetadataLoaded(*aot)
             ? AotImageLoadCode::OK
             : AotImageLoadCode::HOMOLOGOUS_ASSEMBLY_HAS_LOADED;
}

bool HasSupplementaryMetadata(const Assembly& assembly) {
  return detail::Registry::MetadataLoaded(assembly);
}

// The same bytes load once per process; a second attempt throws, but a failed load may be tried
// again. The reference returned is to the published assembly.
const Assembly& LoadAssembly(std::span<const std::uint8_t> image) {
  CheckSharedObject(image);
  Loader& loader = Images();
  const ImageKey key{image.size(), Fingerprint(image)};
  {
    // Lookup and insertion share one lock, so of two threads bringing the same image one claims it
    // and the other throws.
    std::lock_guard lock(loader.mutex);
    if (auto it = loader.loaded.find(key); it != loader.loaded.end()) {
      // An image whose own code tries to load the same image again also ends here, instead of
      // recursing.
      if (!it->second) throw InvalidOperationException("The code image is being loaded.");
      throw InvalidOperationException("The code image is already loaded as assembly '" +
                                      it->second->Name() + "'.");
    }
    loader.loaded.emplace(key, nullptr);
  }
  // Until published, the image is marked as loading; a failure takes the mark away.
  struct Claim {
    Loader& loader;
    const ImageKey& key;
    const Assembly* assembly = nullptr;
    // Runs on each way out, exceptions included. It takes the lock itself, so the lock must not be
    // held when the function leaves.
    ~Claim() {
      std::lock_guard lock(loader.mutex);
      if (assembly) {
        loader.loaded[key] = assembly;
      } else {
        loader.loaded.erase(key);
      }
    }
  } claim{loader, key};
  const int fd = WriteMemoryFile(image);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW makes a missing symbol fail here and not in a later call; RTLD_LOCAL keeps the
  // image's symbols from serving objects loaded afterwards. Static constructors run inside this
  // call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    ::close(fd);
    throw BadImageFormatException(std::string("The code image could not be loaded: ") +
                                  (error != nullptr ? error : "unknown error"));
  }
  using Entry = void (*)(ImageLoadContext&);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kCodeImageEntrySymbol));
  // From here on the descriptor stays open even on failure, because the object is now loaded under
  // its path.
  if (entry == nullptr) {
    throw BadImageFormatException(std::string("The code image has no entry point \"") +
                                  kCodeImageEntrySymbol + "\".");
  }
  // Collects what the entry registers; the domain sees none of it until `PublishImage` accepts it.
  ImageLoadContext context;
  const Assembly* assembly = nullptr;
  try {
    entry(context);
    assembly = &detail::Registry::PublishImage(context);
  } catch (const BadImageFormatException&) {
    // Already the promised error type, so it passes with its own message; anything else is wrapped
    // with the original exception attached.
    throw;
  } catch (...) {
    throw BadImageFormatException("The code image failed to register its types.",
                                  std::current_exception());
  }
  // Must follow publication: this makes the claim's destructor record the assembly instead of
  // removing the entry.
  claim.assembly = assembly;
  return *assembly;
}

}  // namespace corvane::host::code
