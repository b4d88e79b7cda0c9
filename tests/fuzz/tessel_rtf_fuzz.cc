// Feeds arbitrary bytes to libtessel's RTF reader, and checks that the document it makes is one
// the layout can take: well-formed UTF-8 text and font names, sizes within their bounds, and
// table rows over runs of paragraphs of their own.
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
  // Table rows: each over a run of paragraphs no other row has, split into cells in order.
  size_t next = 0;
  for (size_t r = 0; r < doc.rows.size(); ++r) {
    const tessel::TableRow& row = doc.rows[r];
    Check(row.first >= next && row.first < row.last && row.last <= doc.paragraphs.size(),
          "a row over paragraphs of its own");
    Check(!row.cells.empty() && row.cells.size() <= 1001, "a row of a bounded number of cells");
    size_t at = row.first;
    for (const tessel::TableCell& cell : row.cells) {
      Check(cell.first == at && cell.last > cell.first, "cells one after another");
      Check(cell.format.borders.top.width >= 0 && cell.format.borders.top.width <= 300,
            "a border width within bounds");
      at = cell.last;
    }
    Check(at == row.last, "the cells cover the row");
    for (size_t p = row.first; p < row.last; ++p)
      Check(doc.paragraphs[p].row == static_cast<int>(r), "a cell's paragraph names its row");
    next = row.last;
  }
  return 0;
}
