// The grid of a table row in pixels: where its cells are, where their text wraps, which lines
// edge them; and the drawing of those lines and the cells' shading. The text itself is laid
// out by Layout, which calls these.
#ifndef TESSEL_TABLE_LAYOUT_H_
#define TESSEL_TABLE_LAYOUT_H_

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <cairo.h>

#include "tessel/document.h"

namespace tessel {

// One cell as drawn: a cell of the row, or several merged across into one.
struct CellBox {
  double left = 0, right = 0;            // outer edges, pixels from the margin
  double text_left = 0, text_width = 1;  // where its paragraphs wrap
  double pad_top = 0, pad_bottom = 0;
  int top = 0, left_line = 0, bottom = 0, right_line = 0;  // line widths, pixels; 0: none
  // How far the side lines reach into the cell: lines between cells are centred on the edge,
  // the row's outer ones lie inside it, so that a row as wide as the page shows both.
  int left_inside = 0, right_inside = 0;
  std::optional<Rgb> top_colour, left_colour, bottom_colour, right_colour;  // none: automatic
  std::optional<Rgb> shading;
  CellAlign align = CellAlign::kTop;
  // Its paragraphs, as ranges of Document::paragraphs: a merged cell's text follows the first's.
  std::vector<std::pair<size_t, size_t>> paragraphs;
  bool visible = false;  // some of it lies on the page
};

struct RowGeometry {
  std::vector<CellBox> boxes;
  int top = 0, bottom = 0;  // the widest line along the row's top and bottom edges, pixels
  double left = 0, right = 0;
};

// Places the cells of `row` on a page `width` pixels wide. `above` and `below` are the rows
// before and after it in the same table, if any: the edge between two rows is drawn once, by
// the lower row, and the upper row draws a bottom line only under cells the lower one lacks.
RowGeometry PlaceCells(const TableRow& row, const TableRow* above, const TableRow* below,
                       const std::vector<Paragraph>& paragraphs, int width);

// False for a row holding so much that it is laid out as plain paragraphs instead: a row's grid
// is laid out and kept whole, and the memory that takes must stay bounded.
bool FitsAGrid(const TableRow& row, const std::vector<Paragraph>& paragraphs);

// Fills the cells' shading and draws their edges for a row whose top is at `top` and which is
// `height` pixels high, moved by dx.
void DrawCellGrid(cairo_t* cr, const RowGeometry& row, double dx, double top, double height,
                  Rgb automatic);

}  // namespace tessel

#endif  // TESSEL_TABLE_LAYOUT_H_
