// Loads the hot-update plug-in image (testdata/plugin_image.cc) once per test process.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/code/interpreter.h"

namespace corvane::update::testdata {

inline const host::code::Assembly& LoadPluginImage() {
  static const host::code::Assembly& image = []() -> const host::code::Assembly& {
    std::ifstream in(CORVANE_UPDATE_PLUGIN_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return host::code::LoadAssembly(bytes);
  }();
  return image;
}

}  // namespace corvane::update::testdata
