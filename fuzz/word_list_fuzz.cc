// Word-list files through the loader (a real file, read whole and decoded by its mark): loading
// never raises for any content; every listed word that is already lower case and has no space
// is then found, and filtering it masks every unit of it.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_target.h"
#include "host/fs/fs.h"
#include "host/text.h"
#include "ui/word_filter/case_map.h"
#include "ui/word_filter/filter_helper.h"
#include "ui/word_filter/word_filter_loader.h"

namespace {

using corvane::fuzz::Bytes;
namespace wf = corvane::ui::word_filter;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("utf8", "words\nbad\n\xe5\xb1\x8f\xe8\x94\xbd\r\nBad Word\nb\n\n");
  out.Add("bom-crlf", "\xef\xbb\xbfheader\r\nabc\r\nabcd\r\n\r\n");
  Bytes utf16 = {0xFF, 0xFE};
  for (char16_t u : std::u16string(u"h\nx\xd83d\xde00y\nzz\n")) {
    utf16.push_back(static_cast<std::uint8_t>(u & 0xFF));
    utf16.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.Add("utf16", utf16);
  std::string many = "header\n";
  for (int i = 0; i < 300; ++i) many += "w" + std::to_string(i % 40) + "\n";
  out.Add("many", many);
  out.Add("header-only", "only a header");
  out.Add("non-utf8", "h\n\xff\xfe\n\xc0\xaf\nok\n");
}

const std::filesystem::path& ListFile() {
  static const std::filesystem::path file = [] {
    char folder[] = "/tmp/corvane-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    return std::filesystem::path(folder) / "words.txt";
  }();
  return file;
}

}  // namespace

CORVANE_FUZZ_TARGET(word_list, Seeds) {
  {
    std::ofstream out(ListFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  wf::FilterHelper& filter = wf::FilterHelper::Instance();
  filter.ResetForTest();
  wf::WordFilterLoader::LoadTextAssetListSync({ListFile()});

  const std::u16string text = host::text::Utf8ToUtf16(host::fs::DecodeText(data));
  std::size_t start = text.find(u'\n');
  while (start != std::u16string::npos) {
    ++start;
    const std::size_t end = text.find(u'\n', start);
    std::u16string word = text.substr(start, end == std::u16string::npos ? end : end - start);
    start = end;
    // A line's bucket is its first unit, as read: a line that starts with "\r" files its word
    // under "\r", where no text finds it.
    if (word.empty() || word.front() == u'\r') continue;
    std::erase(word, u'\r');
    // Checks pass over spaces in the text, so a word with a space never fits.
    if (word.empty() || wf::ToLower(word) != word || word.find(u' ') != std::u16string::npos)
      continue;
    FUZZ_CHECK(filter.IsFilter(word));
    const std::u16string masked = filter.Filter(word);
    FUZZ_CHECK(masked == std::u16string(word.size(), u'*'));
  }
  filter.ResetForTest();
}
