// Instance templates: text that is no template raises InvalidDataException (deep nesting
// included); a parsed template writes back to text that parses to the same tree.
#include "fuzz/fuzz_target.h"
#include "host/assets/instance_template.h"
#include "host/errors.h"

namespace {

namespace assets = corvane::host::assets;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  assets::TemplateNode root{"LoadingView", true, true, {}, {}};
  root.components.push_back({"ProgressBar", {{"value", 0.5}, {"max", 100}}});
  root.children.push_back({"Bar", false, true, {}, {{"Fill"}}});
  out.Add("view", assets::WriteTemplate(root));
  assets::TemplateNode deep{"d0"};
  // Points at the newest node, whose own child list is still empty. Each list gets a single
  // element before its address is taken, so no later push_back moves a node that `at` refers to.
  assets::TemplateNode* at = &deep;
  for (int i = 1; i < 30; ++i) {
    at->children.push_back({"d" + std::to_string(i)});
    at = &at->children.back();
  }
  out.Add("deep", assets::WriteTemplate(deep));
  out.Add("too-deep", std::string(40, ' ') + R"({"name":"a","children":[)" + std::string(200, '{') +
                          std::string(200, '}') + "]}");
  // Edge values: 1e309 exceeds the range of a double, and the negative number is one below the
  // smallest 64-bit integer.
  out.Add("fields", R"({"name":"n\u0000\ud800","components":[{"type":"T","fields":)"
                    R"({"big":1e309,"neg":-9223372036854775809,"frac":0.1,"s":"\xff"}}]})");
}

}  // namespace

CORVANE_FUZZ_TARGET(instance_template, Seeds) {
  assets::TemplateNode root;
  try {
    root = assets::ParseTemplate(corvane::fuzz::AsText(data));
  } catch (const host::InvalidDataException&) {
    return;
  }
  const std::string written = assets::WriteTemplate(root);
  // Outside the try block on purpose of the check: a refusal of the writer's own text escapes as a
  // crash.
  const assets::TemplateNode again = assets::ParseTemplate(written);
  // Compares written text with written text, since the input may differ in spacing or member
  // order.
  FUZZ_CHECK(assets::WriteTemplate(again) == written);
}
