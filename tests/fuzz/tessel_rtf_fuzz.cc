// Feeds arbitrary bytes to libtessel's RTF reader, and checks that the document it makes is one
// the layout can take: well-formed UTF-8 text and font names, and sizes within their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessel/readers.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using solvane::fuzz::Check;
  using solvane::fuzz::IsUtf8;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tessel::Document doc = tessel::ReadRtf(bytes);
  auto check_format = [](const tessel::CharFormat& f) {
    Check(IsUtf8(f.font), "a font name in UTF-8");
    Check(f.half_points >= 2 && f.half_points <= 2000, "a font size within bounds");
  };
  for (const tessel::Paragraph& p : doc.paragraphs) {
    check_format(p.end_format);
    for (int length : {p.format.left_indent, p.format.right_indent, p.format.first_indent,
                       p.format.space_before, p.format.space_after, p.format.line_spacing}) {
      Check(length >= -100000 && length <= 100000, "a paragraph length within bounds");
    }
    for (const tessel::Item& item : p.items) {
      check_format(item.format);
      Check(IsUtf8(item.text), "text in UTF-8");
      if (item.picture) {
        Check(!item.picture->data.empty(), "a picture with data");
        Check(item.picture->width >= 0 && item.picture->width <= 32767 &&
                  item.picture->height >= 0 && item.picture->height <= 32767,
              "a picture size within bounds");
      }
    }
  }
  return 0;
}
