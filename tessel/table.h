// Table rows of the document model: the grid a row's cells sit in, their borders and shading.
// A row's cells hold ordinary paragraphs of Document::paragraphs, so every layout that does not
// draw the grid still sees their text in order.
#ifndef TESSEL_TABLE_H_
#define TESSEL_TABLE_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessel {

// 0xRRGGBB.
using Rgb = uint32_t;

// A cell or row edge's line. Every style is drawn as one solid line.
struct Border {
  int width = 0;              // twips; 0: no line
  std::optional<Rgb> colour;  // none: automatic, as text of automatic colour
  bool operator==(const Border&) const = default;
};

struct Borders {
  Border top, left, bottom, right;
  bool operator==(const Borders&) const = default;
};

enum class CellAlign { kTop, kCentre, kBottom };

// Cell padding not given: the row's or \trgaph's.
inline constexpr int kNoPadding = INT_MIN;
// A cell without a \cellx of its own.
inline constexpr int kNoEdge = INT_MIN;

struct CellFormat {
  int right = kNoEdge;  // \cellx: twips from the left margin
  Borders borders;
  std::optional<Rgb> shading;  // the fill, \clcbpat mixed with \clcfpat by \clshdng
  CellAlign align = CellAlign::kTop;
  int pad_left = kNoPadding, pad_right = kNoPadding;  // twips
  int pad_top = kNoPadding, pad_bottom = kNoPadding;
  bool merge_first = false, merged = false;              // \clmgf, \clmrg: across
  bool vertical_first = false, vertical_merged = false;  // \clvmgf, \clvmrg: down
  bool operator==(const CellFormat&) const = default;
};

enum class RowAlign { kLeft, kCentre, kRight };

struct TableCell {
  CellFormat format;
  size_t first = 0, last = 0;  // its paragraphs [first, last) of Document::paragraphs; never empty
};

struct TableRow {
  int left = 0;  // \trleft: the first cell's left edge, twips from the margin
  int gap = 0;   // \trgaph: half the space between cells, each cell's padding left and right
  int pad_left = kNoPadding, pad_right = kNoPadding;  // \trpaddl, \trpaddr
  int pad_top = kNoPadding, pad_bottom = kNoPadding;
  int height = 0;  // \trrh: > 0 at least, < 0 exactly, 0 as tall as its content
  RowAlign align = RowAlign::kLeft;
  // \trbrdr*: the outer edges, and the lines between rows and between cells.
  Borders borders;
  Border inside_h, inside_v;
  std::vector<TableCell> cells;  // in order, their paragraphs one after another
  size_t first = 0, last = 0;    // all its paragraphs
  bool after_row = false;        // the block before it is a row of the same table
  bool before_row = false;       // so is the one after it
};

}  // namespace tessel

#endif  // TESSEL_TABLE_H_
