// The libFuzzer entry of a fuzz program: it links exactly one target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvane::fuzz::Target& target = corvane::fuzz::Targets().at(0);
  target.run({data, size});
  return 0;
}
