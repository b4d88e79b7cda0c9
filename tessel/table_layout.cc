#include "tessel/table_layout.h"

#include <algorithm>
#include <cmath>

namespace tessel {
namespace {

constexpr double kTwipsPerPixel = 15;

int LineWidth(const Border& b) {
  return b.width > 0 ? std::max(1, static_cast<int>(std::lround(b.width / kTwipsPerPixel))) : 0;
}

// A cell's own line, else the row's for that edge.
const Border& Edge(const Border& own, const Border& row) { return own.width > 0 ? own : row; }

bool HasText(const std::vector<Paragraph>& paragraphs, size_t first, size_t last) {
  for (size_t p = first; p < last && p < paragraphs.size(); ++p) {
    if (!paragraphs[p].items.empty()) return true;
  }
  return false;
}

int Padding(int cell, int row, int fallback) {
  return cell != kNoPadding ? cell : row != kNoPadding ? row : fallback;
}

void SetSource(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

void Fill(cairo_t* cr, const std::optional<Rgb>& colour, Rgb automatic, double x0, double y0,
          double x1, double y1) {
  if (x1 <= x0 || y1 <= y0) return;
  SetSource(cr, colour.value_or(automatic));
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
}

// The cell of `row` at `x` twips from the margin, by its \cellx edges; null past them.
const TableCell* CellAt(const TableRow& row, double x) {
  double left = row.left;
  for (const TableCell& c : row.cells) {
    if (c.format.right == kNoEdge) return nullptr;
    const double right = std::max<double>(c.format.right, left);
    if (x >= left && x < right) return &c;
    left = right;
  }
  return nullptr;
}

}  // namespace

bool FitsAGrid(const TableRow& row, const std::vector<Paragraph>& paragraphs) {
  // Far more than any table row holds: up to a thousand paragraphs, or 64 KB of text; as Pango
  // holds it, a few tens of megabytes. Every paragraph is a Pango layout, empty or not.
  constexpr size_t kMostBytes = 64 << 10, kParagraphBytes = 64, kPictureBytes = 1024;
  size_t bytes = 0;
  for (size_t p = row.first; p < row.last && p < paragraphs.size(); ++p) {
    bytes += kParagraphBytes;
    for (const Item& item : paragraphs[p].items) {
      bytes += item.picture ? kPictureBytes : item.text.size();
      if (bytes > kMostBytes) return false;
    }
  }
  return true;
}

RowGeometry PlaceCells(const TableRow& row, const TableRow* above, const TableRow* below,
                       const std::vector<Paragraph>& paragraphs, int width) {
  RowGeometry g;
  const size_t n = row.cells.size();
  // Right edges in twips. A \cellx left of the one before gives a cell no width; cells past the
  // last \cellx share what is left of the page.
  std::vector<double> right(n);
  double edge = row.left;
  size_t defined = 0;
  for (; defined < n && row.cells[defined].format.right != kNoEdge; ++defined)
    edge = right[defined] = std::max<double>(row.cells[defined].format.right, edge);
  if (defined < n) {
    const double share = std::max(0.0, width * kTwipsPerPixel - edge) / double(n - defined);
    for (size_t k = defined; k < n; ++k) edge = right[k] = edge + share;
  }
  double shift = 0;  // twips
  const double room = width * kTwipsPerPixel - (edge - row.left);
  if (row.align == RowAlign::kCentre) shift = room / 2 - row.left;
  if (row.align == RowAlign::kRight) shift = room - row.left;

  double left = row.left;
  std::vector<std::pair<int, int>> pads;  // by box: its left and right padding, twips
  for (size_t k = 0; k < n; ++k) {
    const TableCell& cell = row.cells[k];
    const CellFormat& f = cell.format;
    const double x0 = (left + shift) / kTwipsPerPixel, x1 = (right[k] + shift) / kTwipsPerPixel;
    const double middle = (left + right[k]) / 2;  // where the rows above and below meet it
    left = right[k];
    if (f.merged && !g.boxes.empty()) {  // merged into the cell before it
      CellBox& b = g.boxes.back();
      b.right = x1;
      const Border& line = Edge(f.borders.right, k + 1 == n ? row.borders.right : row.inside_v);
      b.right_line = LineWidth(line);
      b.right_colour = line.colour;
      b.right_inside = k + 1 == n ? b.right_line : b.right_line / 2;
      pads[g.boxes.size() - 1].second = Padding(f.pad_right, row.pad_right, row.gap);
      if (HasText(paragraphs, cell.first, cell.last))
        b.paragraphs.emplace_back(cell.first, cell.last);
      continue;
    }
    CellBox b;
    b.left = x0;
    b.right = x1;
    b.pad_top = Padding(f.pad_top, row.pad_top, 0) / kTwipsPerPixel;
    b.pad_bottom = Padding(f.pad_bottom, row.pad_bottom, 0) / kTwipsPerPixel;
    // The edge between two rows: the lower row's top line, or failing that the bottom line of
    // the cell above; no line where a cell is merged into the one above.
    Border top = Edge(f.borders.top, above != nullptr ? row.inside_h : row.borders.top);
    const TableCell* over = above != nullptr ? CellAt(*above, middle) : nullptr;
    if (top.width == 0 && over != nullptr) top = over->format.borders.bottom;
    if (f.vertical_merged) top = Border{};
    // The bottom line is the next row's top line, where that row has a cell below this one.
    const bool open_below = below == nullptr || CellAt(*below, middle) == nullptr;
    const Border bottom =
        open_below && !f.vertical_first ? Edge(f.borders.bottom, row.borders.bottom) : Border{};
    const Border& left_line =
        Edge(f.borders.left, g.boxes.empty() ? row.borders.left : row.inside_v);
    const Border& right_line = Edge(f.borders.right, k + 1 == n ? row.borders.right : row.inside_v);
    b.top = LineWidth(top);
    b.top_colour = top.colour;
    b.bottom = LineWidth(bottom);
    b.bottom_colour = bottom.colour;
    b.left_line = LineWidth(left_line);
    b.left_colour = left_line.colour;
    b.right_line = LineWidth(right_line);
    b.right_colour = right_line.colour;
    b.left_inside = g.boxes.empty() ? b.left_line : b.left_line - b.left_line / 2;
    b.right_inside = k + 1 == n ? b.right_line : b.right_line / 2;
    b.shading = f.shading;
    b.align = f.align;
    pads.emplace_back(Padding(f.pad_left, row.pad_left, row.gap),
                      Padding(f.pad_right, row.pad_right, row.gap));
    // A cell merged into the one above keeps only text of its own, which is rare.
    if (!f.vertical_merged || HasText(paragraphs, cell.first, cell.last))
      b.paragraphs.emplace_back(cell.first, cell.last);
    g.boxes.push_back(std::move(b));
  }
  // The text keeps clear of the side lines, its own and its neighbours', however small the
  // padding, and is never narrower than a pixel.
  for (size_t i = 0; i < g.boxes.size(); ++i) {
    CellBox& b = g.boxes[i];
    int clear_left = b.left_inside, clear_right = b.right_inside;
    if (i > 0)
      clear_left = std::max(clear_left, g.boxes[i - 1].right_line - g.boxes[i - 1].right_inside);
    if (i + 1 < g.boxes.size())
      clear_right = std::max(clear_right, g.boxes[i + 1].left_line - g.boxes[i + 1].left_inside);
    b.text_left = b.left + std::max(pads[i].first / kTwipsPerPixel, double(clear_left));
    const double end = b.right - std::max(pads[i].second / kTwipsPerPixel, double(clear_right));
    b.text_width = std::max(1.0, end - b.text_left);
  }
  g.left = g.boxes.empty() ? 0 : g.boxes.front().left;
  for (CellBox& b : g.boxes) {
    g.top = std::max(g.top, b.top);
    g.bottom = std::max(g.bottom, b.bottom);
    g.left = std::min(g.left, b.left);
    g.right = std::max(g.right, b.right);
    b.visible = b.right > 0 && b.left < width;
  }
  return g;
}

void DrawCellGrid(cairo_t* cr, const RowGeometry& row, double dx, double top, double height,
                  Rgb automatic) {
  const double y0 = std::round(top), y1 = std::round(top + height);
  for (const CellBox& b : row.boxes) {
    if (b.shading)
      Fill(cr, b.shading, automatic, std::round(dx + b.left), y0, std::round(dx + b.right), y1);
  }
  // Lines along the top and bottom lie inside the row; a line between two cells is centred on
  // their edge, so that both draw it on the same pixels.
  for (const CellBox& b : row.boxes) {
    const double x0 = std::round(dx + b.left), x1 = std::round(dx + b.right);
    if (b.top > 0) Fill(cr, b.top_colour, automatic, x0, y0, x1, y0 + b.top);
    if (b.bottom > 0) Fill(cr, b.bottom_colour, automatic, x0, y1 - b.bottom, x1, y1);
    if (b.left_line > 0) {
      const double x = x0 + b.left_inside - b.left_line;
      Fill(cr, b.left_colour, automatic, x, y0, x + b.left_line, y1);
    }
    if (b.right_line > 0) {
      const double x = x1 - b.right_inside;
      Fill(cr, b.right_colour, automatic, x, y0, x + b.right_line, y1);
    }
  }
}

}  // namespace tessel
