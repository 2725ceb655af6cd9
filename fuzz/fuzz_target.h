// Fuzz targets: one per parser of bytes from outside (servers, packages, the data folder). A
// target is a file <name>_fuzz.cc holding
//
//   void Seeds(corvane::fuzz::Seeds& out) { ... }   // inputs made with the system's writers
//   CORVANE_FUZZ_TARGET(name, Seeds) { ... data ... }
//
// and one line in fuzz/CMakeLists.txt. Under the fuzz preset each target is its own libFuzzer
// program; under the others every target links into the replay test, which runs each over its
// checked-in corpus (fuzz/corpus/<name>/) and its fresh seeds, and into corvane_fuzz_seeds,
// which writes the corpora. A target checks what must hold beyond "no crash" with FUZZ_CHECK;
// an error of a type the parser does not document escapes and is reported as a crash.
// Threading: the main thread only, one input at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::fuzz {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// Named seed inputs; names become file names in the corpus.
class Seeds {
 public:
  void Add(std::string name, Bytes bytes) {
    seeds_.emplace_back(std::move(name), std::move(bytes));
  }
  void Add(std::string name, std::string_view text) { Add(std::move(name), ToBytes(text)); }
  const std::vector<std::pair<std::string, Bytes>>& All() const noexcept { return seeds_; }

  static Bytes ToBytes(std::string_view text) { return {text.begin(), text.end()}; }

 private:
  std::vector<std::pair<std::string, Bytes>> seeds_;
};

struct Target {
  const char* name;
  void (*run)(Input data);
  void (*seeds)(Seeds& out);
};

// Every target linked into this program, in registration order.
std::vector<Target>& Targets();

struct Registration {
  explicit Registration(const Target& target) { Targets().push_back(target); }
};

// Prints the broken rule and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what, const char* file, int line);

// Silences the system's log sinks: parsers log each refusal.
void QuietLogs();

inline std::string_view AsText(Input data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace corvane::fuzz

#define FUZZ_CHECK(condition)                                                \
  do {                                                                       \
    if (!(condition)) ::corvane::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (false)

#define CORVANE_FUZZ_TARGET(name, seeds)                                \
  static void CorvaneFuzzRun(::corvane::fuzz::Input);                   \
  static const ::corvane::fuzz::Registration corvane_fuzz_registration( \
      ::corvane::fuzz::Target{#name, &CorvaneFuzzRun, &seeds});         \
  static void CorvaneFuzzRun([[maybe_unused]] ::corvane::fuzz::Input data)
