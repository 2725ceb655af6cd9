// The file text decoder: any bytes decode to well-formed UTF-8 of a size linear in theirs; bytes
// without a mark that are well-formed UTF-8 decode to themselves; and the decoded text, written
// again in each encoding with its mark, decodes to itself.
#include "fuzz/fuzz_target.h"
#include "host/fs/fs.h"
#include "host/text.h"

namespace {

using corvane::fuzz::Bytes;
namespace host = corvane::host;

Bytes Utf16(std::string_view text, bool le) {
  Bytes out = le ? Bytes{0xFF, 0xFE} : Bytes{0xFE, 0xFF};
  for (char16_t u : host::text::Utf8ToUtf16(text)) {
    const auto lo = static_cast<std::uint8_t>(u & 0xFF);
    const auto hi = static_cast<std::uint8_t>(u >> 8);
    out.push_back(le ? lo : hi);
    out.push_back(le ? hi : lo);
  }
  return out;
}

Bytes Utf32(std::string_view text, bool le) {
  Bytes out = le ? Bytes{0xFF, 0xFE, 0, 0} : Bytes{0, 0, 0xFE, 0xFF};
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = host::text::DecodeUtf8(text, at);
    for (int k = 0; k < 4; ++k)
      out.push_back(static_cast<std::uint8_t>(c >> (8 * (le ? k : 3 - k))));
  }
  return out;
}

void Seeds(corvane::fuzz::Seeds& out) {
  const std::string_view text = "header\n\xe5\xb1\x8f\xe8\x94\xbd\r\nword \xf0\x9f\x98\x80\n";
  out.Add("utf8", text);
  out.Add("utf8-bom", "\xef\xbb\xbf" + std::string(text));
  out.Add("utf16le", Utf16(text, true));
  out.Add("utf16be", Utf16(text, false));
  out.Add("utf32le", Utf32(text, true));
  out.Add("utf32be", Utf32(text, false));
  out.Add("lone-surrogates", Bytes{0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00, 0x00, 0xDC, 0x42});
  out.Add("utf32-out-of-range", Bytes{0, 0, 0xFE, 0xFF, 0x00, 0x11, 0x00, 0x00, 0, 0, 0xD8, 0, 1});
  out.Add("ill-formed-utf8", "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82");
}

}  // namespace

CORVANE_FUZZ_TARGET(text_decoder, Seeds) {
  const std::string text = host::fs::DecodeText(data);
  FUZZ_CHECK(host::text::IsValidUtf8(text));
  FUZZ_CHECK(text.size() <= 3 * data.size() + 3);
  const std::string_view raw = corvane::fuzz::AsText(data);
  const bool marked = raw.starts_with("\xef\xbb\xbf") || raw.starts_with("\xff\xfe") ||
                      raw.starts_with("\xfe\xff") ||
                      raw.starts_with(std::string_view("\0\0\xfe\xff", 4));
  if (!marked && host::text::IsValidUtf8(raw)) FUZZ_CHECK(text == raw);

  Bytes utf8 = {0xEF, 0xBB, 0xBF};
  utf8.insert(utf8.end(), text.begin(), text.end());
  FUZZ_CHECK(host::fs::DecodeText(utf8) == text);
  for (bool le : {true, false}) {
    // A text that starts with U+0000 reads as UTF-32 after the UTF-16 LE mark, as on the platform.
    if (!(le && text.starts_with(std::string_view("\0", 1))))
      FUZZ_CHECK(host::fs::DecodeText(Utf16(text, le)) == text);
    FUZZ_CHECK(host::fs::DecodeText(Utf32(text, le)) == text);
  }
}
