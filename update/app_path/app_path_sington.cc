/*
 * Creates the process's one path holder on first use and gives it the Android provider, whatever
 * the platform.
 */
#include "update/app_path/app_path_sington.h"

#include "update/app_path/app_path_providers.h"

namespace corvane::update::app_path {

AppPathSington& AppPathSington::Instance() {
  static AppPathSington& holder = *new AppPathSington;
  return holder;
}

AppPathSington::AppPathSington() : app_path_(std::make_unique<AndAppPath>()) {}

}  // namespace corvane::update::app_path
