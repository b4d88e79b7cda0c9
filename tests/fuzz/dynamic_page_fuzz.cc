// Feeds arbitrary bytes, as a page record a host sends in a dynamic-area document, to the page
// drawing the virtual card and the host's preview share: the text decoder and the picture
// decoders must refuse or draw, within the record and at exactly the area's size.
//
// Input: one byte choosing the kind (0 to 3), one each for the width and height (1 to 64), then
// the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "solvane/composition/dynamic_page_picture.h"
#include "tests/fuzz/fuzz_support.h"

// Text is drawn by libvips through Pango, whose font libraries keep their caches (one entry per
// face asked for) for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\nleak:libexpat.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace composition = solvane::composition;
  using solvane::fuzz::Check;
  solvane::fuzz::Reader in(data, size);
  const uint8_t kind = in.Byte() % 4;
  const int width = 1 + in.Byte() % 64;
  const int height = 1 + in.Byte() % 64;
  const std::span<const uint8_t> record = in.Rest();

  composition::TextPage text;
  if (composition::DecodeText(record, &text, 64) == composition::TextFault::kNone) {
    Check(text.text.size() <= 64, "no more text kept than asked");
  }
  composition::ScreenImage page;
  std::string error;
  const composition::PageFault fault =
      composition::DrawDynamicPage(kind, record, width, height, &page, &error);
  if (fault == composition::PageFault::kNone) {
    Check(page.width == width && page.height == height &&
              page.rgb.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 3,
          "a page of exactly the area's size");
  } else {
    Check(!error.empty(), "a refusal that says why");
  }
  return 0;
}
