// corvane_fuzz_seeds <corpus folder> [target...]: writes each target's seeds into
// <corpus folder>/<target>/, replacing the seeds written before (files the fuzzer added and
// that were checked in stay).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fuzz/fuzz_target.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus folder> [target...]\n", argv[0]);
    return 2;
  }
  corvane::fuzz::QuietLogs();
  const std::filesystem::path root = argv[1];
  for (const corvane::fuzz::Target& target : corvane::fuzz::Targets()) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i) wanted = wanted || std::string_view(argv[i]) == target.name;
    if (!wanted) continue;
    corvane::fuzz::Seeds seeds;
    target.seeds(seeds);
    const std::filesystem::path folder = root / target.name;
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds.All()) {
      std::ofstream out(folder / ("seed-" + name), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        return 1;
      }
    }
    std::printf("%s: %zu seeds\n", target.name, seeds.All().size());
  }
  return 0;
}
