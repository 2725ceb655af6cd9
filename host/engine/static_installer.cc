/*
 * Registration appends to one mutex-guarded list, and a run walks that list by index, calling each
 * installer that is due. The lock is held only while an entry is picked, never during the call.
 */
#include "host/engine/static_installer.h"

#include <exception>
#include <mutex>

#include "host/log/log.h"

namespace corvane::host::engine {

namespace {

struct Entry {
  std::string name;
  StaticInstallers::Installer installer;
  bool ran = false;
};

struct Registry {
  std::mutex mutex;  // libraries may load on any thread
  std::vector<Entry> entries;
};

// Built on first use, so registering works during static initialization whatever order the
// libraries' globals are set up in.
Registry& R() {
  static Registry& registry = *new Registry;
  return registry;
}

void Run(bool again) {
  // The size is checked again on each pass, so an installer registered by a running installer
  // still gets its turn in this run.
  for (std::size_t i = 0;; ++i) {
    StaticInstallers::Installer installer;
    {
      std::lock_guard lock(R().mutex);
      if (i >= R().entries.size()) return;
      Entry& entry = R().entries[i];
      if (entry.ran && !again) continue;
      // Marked before the call, so an installer that throws is not retried by RunPending and a
      // nested run skips it.
      entry.ran = true;
      installer = entry.installer;
    }
    // The mutex is free by now; an installer that registers another one would otherwise deadlock.
    try {
      installer();
    } catch (...) {
      log::Exception(std::current_exception());
    }
  }
}

}  // namespace

bool StaticInstallers::Register(const char* name, Installer installer) {
  std::lock_guard lock(R().mutex);
  R().entries.push_back({name, installer});
  return true;
}

void StaticInstallers::RunPending() { Run(false); }
void StaticInstallers::RunAllForTest() { Run(true); }

std::vector<std::string> StaticInstallers::Names() {
  std::lock_guard lock(R().mutex);
  std::vector<std::string> names;
  for (const auto& e : R().entries) names.push_back(e.name);
  return names;
}

}  // namespace corvane::host::engine
