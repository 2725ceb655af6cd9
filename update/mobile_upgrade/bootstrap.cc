/*
 * Forwards to the loader library's global C functions of the same names and copies the C strings
 * they return into std::string.
 */
#include "update/mobile_upgrade/bootstrap.h"

#include "host/android/bootstrap_library.h"

namespace corvane::update::mobile_upgrade {
namespace {

// A null result becomes empty text, because constructing a std::string from a null pointer is
// undefined behaviour.
std::string Copy(const char* text) { return text ? text : ""; }

}  // namespace

std::string Bootstrap::get_arch_abi() { return Copy(::get_arch_abi()); }

std::string Bootstrap::use_data_dir(const std::string& _data_path, const std::string& _apk_path) {
  return Copy(::use_data_dir(_data_path.c_str(), _apk_path.c_str()));
}

}  // namespace corvane::update::mobile_upgrade
