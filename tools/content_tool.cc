/*
 * Runs the command-line content build: it parses the arguments, reads the master key, parses the
 * description, writes the content and prints each written path. Argument mistakes return 2 with
 * the usage text, later failures return 1, and success returns 0.
 */
#include "tools/content_tool.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>

#include "host/crypto/crypto.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "tools/content_description.h"
#include "tools/content_writer.h"

namespace corvane::tools {

namespace {

struct Arguments {
  std::filesystem::path description;
  std::filesystem::path source;
  ContentOutputs outputs;
  std::optional<std::string> key;
  std::optional<std::filesystem::path> key_file;
};

// Not derived from a standard exception; RunContentTool catches it by this type to add the usage
// text.
struct UsageError {
  std::string message;
};

Arguments ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  bool have_description = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves `i` past the value, so the loop does not see it as an argument of its own. An option
    // given twice keeps its last value.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError{arg + " needs a value."};
      return args[++i];
    };
    if (arg == "--source") {
      parsed.source = value();
    } else if (arg == "--packaged") {
      parsed.outputs.packaged_dir = value();
    } else if (arg == "--delivery") {
      parsed.outputs.delivery_dir = value();
    } else if (arg == "--key") {
      parsed.key = value();
    } else if (arg == "--key-file") {
      parsed.key_file = value();
    } else if (arg.starts_with("--") || have_description) {
      // Also reached by a second positional argument, since only one description is accepted.
      throw UsageError{"Unknown argument '" + arg + "'."};
    } else {
      parsed.description = arg;
      have_description = true;
    }
  }
  if (!have_description) throw UsageError{"Name the description file."};
  if (parsed.source.empty()) throw UsageError{"Name the source folder with --source."};
  // Equal means both were given or neither was; exactly one is required.
  if (parsed.key.has_value() == parsed.key_file.has_value())
    throw UsageError{"Give the master key with either --key or --key-file."};
  return parsed;
}

}  // namespace

std::string ContentToolUsage() {
  return "usage: corvane-content <description.json> --source DIR [--packaged DIR] "
         "[--delivery DIR] (--key BASE64 | --key-file FILE)";
}

int RunContentTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Arguments parsed;
  try {
    parsed = ParseArguments(args);
  } catch (const UsageError& e) {
    err << "corvane-content: " << e.message << "\n" << ContentToolUsage() << "\n";
    return 2;
  }
  try {
    // The key's text is wiped as soon as the key is read, however that ends.
    struct WipeOnExit {
      std::span<std::uint8_t> bytes;
      ~WipeOnExit() { host::crypto::SecureWipe(bytes); }
    };
    // Declared outside the expression below because `text` may view its storage.
    std::vector<std::uint8_t> file_text;
    // Views the key's characters in place, so wiping the span clears that buffer and not a copy.
    // Both sources then share one path.
    const std::span<std::uint8_t> text =
        parsed.key
            ? std::span(reinterpret_cast<std::uint8_t*>(parsed.key->data()), parsed.key->size())
            : std::span(file_text = host::fs::ReadAllBytes(*parsed.key_file));
    // Declared outside the block so that it outlives the wipe of the text it is read from.
    host::crypto::SecureBytes key;
    {
      // Its destructor runs at the end of the block, after ReadMasterKey has used the text, and
      // also when that call throws.
      const WipeOnExit wipe{text};
      key = ReadMasterKey({reinterpret_cast<const char*>(text.data()), text.size()});
    }
    const ContentDescription description =
        ParseContentDescription(host::fs::ReadAllText(parsed.description));
    for (const auto& file : WriteContent(description, parsed.source, key, parsed.outputs))
      out << file.string() << "\n";
    return 0;
  } catch (...) {
    err << "corvane-content: " << host::ErrorText(std::current_exception()) << "\n";
    return 1;
  }
}

}  // namespace corvane::tools
