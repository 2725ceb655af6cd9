// Loads the test plug-in image (testdata/plugin_image.cc) once per test process.
#pragma once

#include <fstream>
#include <iterator>
#include <vector>

#include "host/code/interpreter.h"

namespace corvane::startup::testdata {

inline const host::code::Assembly& LoadPluginImage() {
  static const host::code::Assembly& image = []() -> const host::code::Assembly& {
    std::ifstream in(CORVANE_STARTUP_PLUGIN_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return host::code::LoadAssembly(bytes);
  }();
  return image;
}

}  // namespace corvane::startup::testdata
