// Runs the code pack's on-load initializers: static methods of the hot-update assemblies that the
// engine would have run when the application loaded, had the assemblies been there. The manifest
// lists them; once the assemblies are loaded they are invoked in ascending InvocationOrder, each
// found by its metadata token (or by type and name) and checked before it runs. A method that
// returned is remembered for the process and never invoked again; a failure forgets it, so a
// later load may try it once more. Every outcome is one report line.
// Threading: main thread only; the record of invoked methods is not locked.
#pragma once

#include <cstdint>
#include <string>

#include "hotcode/hot_code_assembly_loader.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_load_report.h"

namespace corvane::hotcode {

class HotCodeRuntimeInitializeDispatcher {
 public:
  // True when every listed method was invoked or skipped; false at the first failure, which
  // ends the dispatch. The manifest, the loader and the report may be null (no report, no
  // lines). Errors of the invoked methods never escape; an error of the lookup by name does.
  static bool Dispatch(const HotCodeCodePackManifest* manifest,
                       const HotCodeAssemblyLoader* assembly_loader, HotCodeLoadReport* report);

  // The engine's name of an on-load timing ("AfterSceneLoad", ...); the number for others.
  static std::string LoadTypeName(std::int32_t load_type);

  // Tests only: forgets every invoked method, as in a new process.
  static void ResetForTest();
};

}  // namespace corvane::hotcode
