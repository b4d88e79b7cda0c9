// Feeds arbitrary bytes to libtessel's plain-text reader and to its code-page decoding (over
// iconv), in the code pages RTF documents name and in any other number.
//
// Input: two bytes choosing the code page, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessel/readers.h"
#include "tessel/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using solvane::fuzz::Check;
  static constexpr int kCodePages[] = {1252, 936,  950,  932,  949,  1361, 10000, 1250, 1251, 1253,
                                       1254, 1255, 1256, 1257, 1258, 874,  437,   850,  65001};
  constexpr size_t kKnown = sizeof kCodePages / sizeof kCodePages[0];
  solvane::fuzz::Reader in(data, size);
  const uint16_t choice = in.Le16();
  const int code_page = choice < 0x8000 ? kCodePages[choice % kKnown] : choice & 0x7FFF;
  const std::string_view text = in.RestText();

  const std::string decoded = tessel::DecodeCodePage(text, code_page);
  Check(solvane::fuzz::IsUtf8(decoded), "decoded text in UTF-8");
  Check(decoded.size() <= 4 * text.size(), "at most four bytes for each byte decoded");

  const tessel::Document doc = tessel::ReadPlainText(text);
  const size_t breaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  const size_t lines = breaks + (!text.empty() && text.back() != '\n' ? 1 : 0);
  Check(doc.paragraphs.size() == lines, "one paragraph per line");
  for (const tessel::Paragraph& p : doc.paragraphs) {
    Check(p.items.size() <= 1, "a line is one run");
    if (!p.items.empty()) {
      Check(!p.items[0].text.empty() && p.items[0].text.find('\n') == std::string::npos,
            "a run without its line break");
    }
  }
  return 0;
}
