// The command line of corvane-content, the content tool:
//
//   corvane-content <description.json> --source DIR [--packaged DIR] [--delivery DIR]
//                   (--key BASE64 | --key-file FILE)
//
// reads the description (tools/content_description.h) and writes the content it describes
// (tools/content_writer.h). The master key is never built in: it comes as Base64 text on the
// command line or in a file, and is never printed.
// Threading: main thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvane::tools {

std::string ContentToolUsage();

// Runs the tool on `args` (without the program name): the files written go to `out`, errors to
// `err`. Returns 0 when done, 1 when the input could not be used (no file is left half-written,
// though files of an earlier step stay), 2 for a command line that is not understood.
int RunContentTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace corvane::tools
