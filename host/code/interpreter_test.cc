/*
 * Runs the metadata loader and the code image loader against assemblies registered here and images
 * read from disk. The registration blocks supply built-in assemblies, which the metadata tests
 * describe, alter and load through one ordered table of cases. The code image tests load shared
 * objects and then look at the domain to see what joined it. Loads change state for the whole
 * process, so the good image is shared through one accessor and the other tests compare assembly
 * counts before and after a load.
 */
#include "host/code/interpreter.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/code/registration.h"
#include "host/code/testdata/test_contract.h"

namespace corvane::host::code {
namespace {

using testdata::IGreeter;
using testdata::ScanMarkerAttribute;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Empty classes suffice: registration needs a distinct C++ type for each registered name, and no
// test creates an instance of them.
class MarkedBuiltin {};
class Described {};
class AlsoDescribed {};
class Covered {};

// The interface lives in a built-in assembly, so a type from a loaded image can be checked against
// it through TypeOf. The marker with order 1 is the built-in half of what the attribute scan
// expects.
CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.Contracts") {
  assembly.Type<IGreeter>("CodeTest.IGreeter", TypeFlags::Interface);
  assembly.Type<MarkedBuiltin>("CodeTest.MarkedBuiltin").Attribute(ScanMarkerAttribute{1});
}

// Two types, so that a description can lose one and still name a real type of this assembly.
CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.Aot") {
  assembly.Type<Described>("CodeTest.Aot.Described")
      .Type<AlsoDescribed>("CodeTest.Aot.AlsoDescribed");
}

// Kept apart from the assembly above because metadata loads once per assembly: the successful
// SuperSet load needs one that the Consistent load has not used up.
CORVANE_REGISTER_TYPES(assembly, "Corvane.CodeTest.AotSuper") {
  assembly.Type<Covered>("CodeTest.AotSuper.Covered");
}

// A file that cannot be opened records a failure but does not stop the test; the caller then goes
// on with an empty vector.
std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Throws for an unknown name, so callers can use the reference without a check. Loaded below is
// the variant for names that may be absent.
const Assembly& Find(std::string_view name) {
  for (const Assembly* assembly : GetAssemblies()) {
    if (assembly->Name() == name) return *assembly;
  }
  throw InvalidOperationException("no assembly " + std::string(name));
}

bool Loaded(std::string_view name) {
  for (const Assembly* assembly : GetAssemblies()) {
    if (assembly->Name() == name) return true;
  }
  return false;
}

// Loaded once per process; tests may share a process when run by hand.
const Assembly& TestImage() {
  // The static is initialised by the first caller, whichever test that is. Loading the same bytes
  // again would raise InvalidOperationException. If the load throws, the static stays
  // uninitialised and the next call tries again.
  static const Assembly& image = LoadAssembly(ReadFile(CORVANE_TEST_CODE_IMAGE));
  return image;
}

// ---- Metadata images ----

TEST(MetadataImageTest, WriterAndReaderAgree) {
  const MetadataImage image{"Corvane.Foundation", {"BaseUtil.ReflectionUtil", "BaseUtil.Pool`1"}};
  const auto bytes = WriteMetadataImage(image);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "CVMD");
  MetadataImage read;
  ASSERT_EQ(ReadMetadataImage(bytes, read), AotImageLoadCode::OK);
  EXPECT_EQ(read.assembly_name, "Corvane.Foundation");
  EXPECT_THAT(read.type_names, ElementsAre("BaseUtil.ReflectionUtil", "BaseUtil.Pool`1"));
  EXPECT_EQ(read.format_version, kMetadataImageVersion);
  EXPECT_EQ(read.format_variant, kMetadataImageVariant);
  // A blank assembly name and an empty type name are both refused when writing, before any bytes
  // reach a reader.
  EXPECT_THROW(WriteMetadataImage({" ", {}}), ArgumentException);
  EXPECT_THROW(WriteMetadataImage({"A", {""}}), ArgumentException);
  EXPECT_EQ(AotImageLoadCodeName(AotImageLoadCode::HOMOLOGOUS_ASSEMBLY_HAS_LOADED),
            "HOMOLOGOUS_ASSEMBLY_HAS_LOADED");
  EXPECT_EQ(AotImageLoadCodeName(static_cast<AotImageLoadCode>(42)), "42");
}

TEST(MetadataImageTest, LoadResultsFollowImageModeAndAssembly) {
  TestImage();
  const Assembly& aot = Find("Corvane.CodeTest.Aot");
  const auto exact = WriteMetadataImage(DescribeAssembly(aot));
  // Takes the image by value, so each case alters its own copy. The change happens before writing,
  // so the checksum covers the altered fields and the version and variant cases fail for their own
  // reason.
  auto with = [](MetadataImage image, auto change) {
    change(image);
    return WriteMetadataImage(image);
  };
  const auto partial =
      with(DescribeAssembly(aot), [](MetadataImage& i) { i.type_names.pop_back(); });
  auto flipped = exact;
  // The name starts at byte 10, after magic, version, variant and length, so byte 12 is the 'r' of
  // "Corvane" and becomes 'R'. The structure stays readable; BAD_IMAGE instead of
  // AOT_ASSEMBLY_NOT_FIND shows that the checksum caught it.
  flipped[12] ^= 0x20;
  auto foreign = exact;
  // The checksum is stale here too, so UNKNOWN_IMAGE_FORMAT also shows that the magic is judged
  // before the checksum.
  foreign[0] = 'X';
  using Code = AotImageLoadCode;
  using Mode = AotImageMode;
  // The order of the cases matters. Those that must fail for the Aot assembly come before its one
  // successful load, since after that the second-load check answers ahead of the type check. A new
  // case with a type mismatch for that assembly belongs above "consistent".
  const struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Mode mode;
    Code expected;
  } cases[] = {
      {"empty", {}, Mode::Consistent, Code::BAD_IMAGE},
      {"short header", {exact.begin(), exact.begin() + 6}, Mode::Consistent, Code::BAD_IMAGE},
      {"foreign magic", foreign, Mode::Consistent, Code::UNKNOWN_IMAGE_FORMAT},
      {"version 2", with(DescribeAssembly(aot), [](MetadataImage& i) { i.format_version = 2; }),
       Mode::Consistent, Code::UNSUPPORT_FORMAT_VERSION},
      {"variant 7", with(DescribeAssembly(aot), [](MetadataImage& i) { i.format_variant = 7; }),
       Mode::Consistent, Code::UNMATCH_FORMAT_VARIANT},
      {"checksum", flipped, Mode::Consistent, Code::BAD_IMAGE},
      {"truncated", {exact.begin(), exact.end() - 1}, Mode::Consistent, Code::BAD_IMAGE},
      {"mode 2", exact, static_cast<Mode>(2), Code::INVALID_HOMOLOGOUS_MODE},
      {"unknown assembly", WriteMetadataImage({"Corvane.CodeTest.Nowhere", {}}), Mode::SuperSet,
       Code::AOT_ASSEMBLY_NOT_FIND},
      {"interpreted assembly", WriteMetadataImage(DescribeAssembly(TestImage())), Mode::Consistent,
       Code::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY},
      {"consistent, a type missing", partial, Mode::Consistent, Code::BAD_IMAGE},
      {"superset, a type missing", partial, Mode::SuperSet, Code::BAD_IMAGE},
      {"consistent", exact, Mode::Consistent, Code::OK},
      {"second load", exact, Mode::Consistent, Code::HOMOLOGOUS_ASSEMBLY_HAS_LOADED},
      {"second load, other mode", exact, Mode::SuperSet, Code::HOMOLOGOUS_ASSEMBLY_HAS_LOADED},
      {"superset with more types",
       WriteMetadataImage({"Corvane.CodeTest.AotSuper", {"Extra", "CodeTest.AotSuper.Covered"}}),
       Mode::SuperSet, Code::OK},
  };
  // Holds only while nothing in this process has loaded metadata for the assembly yet.
  EXPECT_FALSE(HasSupplementaryMetadata(aot));
  for (const Case& c : cases) {
    // Comparing names instead of enum values makes a failure print the code's name.
    EXPECT_EQ(AotImageLoadCodeName(LoadMetadataForAOTAssembly(c.bytes, c.mode)),
              AotImageLoadCodeName(c.expected))
        << c.name;
  }
  EXPECT_TRUE(HasSupplementaryMetadata(aot));
  EXPECT_TRUE(HasSupplementaryMetadata(Find("Corvane.CodeTest.AotSuper")));
}

// ---- Code images ----

TEST(CodeImageTest, LoadedImageJoinsTheDomainAndServesItsTypes) {
  const Assembly& image = TestImage();
  EXPECT_EQ(image.Name(), "Corvane.CodeTest.Image");
  EXPECT_TRUE(image.IsFromCodeImage());
  // Compares addresses: the domain must list the very object that LoadAssembly returned, not an
  // equal one.
  EXPECT_EQ(&Find("Corvane.CodeTest.Image"), &image);
  std::vector<std::string> names;
  for (const Type* type : image.GetTypes()) names.push_back(type->FullName());
  EXPECT_THAT(names, ElementsAre("CodeTest.Image.Greeter", "CodeTest.Image.Statics"));

  const Type* greeter = image.GetType("CodeTest.Image.Greeter");
  ASSERT_NE(greeter, nullptr);
  EXPECT_TRUE(TypeOf<IGreeter>().IsAssignableFrom(*greeter));
  const auto instance = greeter->CreateInstance().As<IGreeter>();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->Greet(), "hello from the image");

  // Tokens count the image's constructors and methods in registration order.
  const std::int32_t token = 0x06000003;
  // The high byte 0x06 marks a method token and the low 24 bits give row 3, counted from one, so
  // this is the third entry of the image's method list.
  const Method& add = image.ResolveMethod(token);
  EXPECT_EQ(add.Name(), "Add");
  EXPECT_EQ(add.DeclaringType().FullName(), "CodeTest.Image.Statics");
  EXPECT_TRUE(add.IsStatic());
  EXPECT_EQ(std::any_cast<int>(add.Invoke({}, {Arg(2), Arg(3)})), 5);
  try {
    // Invoke wraps what the method throws, so the original error is checked through
    // InnerException.
    image.GetType("CodeTest.Image.Statics")->GetMethod("Fail")->Invoke();
    FAIL();
  } catch (const TargetInvocationException& error) {
    EXPECT_EQ(ErrorText(error.InnerException()), "InvalidOperationException: initializer failed");
  }

  const std::size_t count = GetAssemblies().size();
  // The image is in the domain already, so the same bytes must be refused and the assembly count
  // must not move.
  EXPECT_THROW(LoadAssembly(ReadFile(CORVANE_TEST_CODE_IMAGE)), InvalidOperationException);
  EXPECT_EQ(GetAssemblies().size(), count);
}

// An image that loads itself again from its entry gets an error, not a hang: no lock is held
// while its code runs.
TEST(CodeImageTest, AnImageLoadingItselfFromItsEntryFailsInsteadOfHanging) {
  const std::size_t count = GetAssemblies().size();
  // Runs on its own thread so that this one can time out. An error of another type passes through
  // the future and is rethrown by get.
  auto load = std::async(std::launch::async, [] {
    try {
      LoadAssembly(ReadFile(CORVANE_REENTRANT_CODE_IMAGE));
    } catch (const BadImageFormatException& error) {
      return ErrorText(error.InnerException());
    }
    return std::string("loaded");
  });
  // Leaving the test normally would not help with a hung load, because the destructor of a future
  // from std::async waits for its thread.
  if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the re-entering image hung the loader";
    std::quick_exit(1);  // the hung thread cannot be ended
  }
  EXPECT_THAT(load.get(), HasSubstr("is being loaded"));
  EXPECT_EQ(GetAssemblies().size(), count);
}

TEST(CodeImageTest, BadImagesRaiseAndJoinNothing) {
  const auto good = ReadFile(CORVANE_TEST_CODE_IMAGE);
  ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
  // Overwrites one 16-bit field in a copy of the good image; e_phnum, e_machine and e_type all
  // have that width.
  auto patched = [&good](std::size_t offset, std::uint16_t value) {
    auto bytes = good;
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
  };
  // The end of the loadable part: what lies after it (symbols, debug data) dlopen never reads.
  Elf64_Ehdr header;
  std::memcpy(&header, good.data(), sizeof header);
  std::size_t loaded_end = 0;
  // Takes the largest file end of the PT_LOAD segments: offset 0x1000 with file size 0x200 ends at
  // 0x1200.
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, good.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD)
      loaded_end = std::max<std::size_t>(loaded_end, segment.p_offset + segment.p_filesz);
  }
  // Ensures that half the loadable part still holds more than the ELF header, which keeps that
  // case distinct from "header only".
  ASSERT_GT(loaded_end, 2 * sizeof header);
  const std::string text = "not a code image";
  const struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {text.begin(), text.end()}},
      {"header only", {good.begin(), good.begin() + sizeof(Elf64_Ehdr)}},
      {"half the loadable part", {good.begin(), good.begin() + loaded_end / 2}},
      {"cut in the last segment", {good.begin(), good.begin() + loaded_end - 16}},
      {"no program headers", patched(offsetof(Elf64_Ehdr, e_phnum), 0)},
      {"other machine", patched(offsetof(Elf64_Ehdr, e_machine), EM_RISCV)},
      {"executable", patched(offsetof(Elf64_Ehdr, e_type), ET_EXEC)},
      {"no entry", ReadFile(CORVANE_NO_ENTRY_CODE_IMAGE)},
  };
  const std::size_t count = GetAssemblies().size();
  for (const Case& c : cases) {
    EXPECT_THROW(LoadAssembly(c.bytes), BadImageFormatException) << c.name;
  }
  // This image is well formed but its registration fails, so the cause must arrive as the inner
  // exception and the assembly must stay out of the domain.
  try {
    LoadAssembly(ReadFile(CORVANE_FAILING_CODE_IMAGE));
    FAIL();
  } catch (const BadImageFormatException& error) {
    EXPECT_THAT(ErrorText(error.InnerException()),
                HasSubstr("InvalidOperationException: Type 'CodeTest.Failing.Twice' has a method "
                          "named 'Run' already."));
  }
  EXPECT_EQ(GetAssemblies().size(), count);
  EXPECT_FALSE(Loaded("Corvane.CodeTest.Failing"));
}

TEST(CodeImageTest, AttributeScanCoversBuiltInAndLoadedAssemblies) {
  TestImage();
  std::vector<std::pair<std::string, int>> marked;
  for (const Assembly* assembly : GetAssemblies()) {
    std::vector<const Type*> types;
    try {
      // GetTypes throws when some type lacks a registered base or interface; the exception still
      // carries the usable types, so the scan goes on with those.
      types = assembly->GetTypes();
    } catch (const ReflectionTypeLoadException& error) {
      types = error.Types();
    }
    for (const Type* type : types) {
      if (const auto* marker = type->GetAttribute<ScanMarkerAttribute>()) {
        marked.emplace_back(type->FullName(), marker->Order);
      }
    }
  }
  // Order is left open, but the match is exact: a further marked type in any listed assembly would
  // fail the test.
  EXPECT_THAT(marked, UnorderedElementsAre(Pair("CodeTest.MarkedBuiltin", 1),
                                           Pair("CodeTest.Image.Greeter", 2)));
}

}  // namespace
}  // namespace corvane::host::code
