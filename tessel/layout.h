// Lays a document out with Pango into positioned lines that the page layouts cut and draw.
#ifndef TESSEL_LAYOUT_H_
#define TESSEL_LAYOUT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <pango/pango.h>

#include "tessel/document.h"

namespace tessel {

// Vertical positions are kept exact, in this fraction of a pixel: it divides twips (1/15 px),
// Pango units (1/1024 px) and a Pango height scaled by 240ths (\slmult). Summed as doubles, a
// page of lines 250 twips high came to a hair over its 100 pixels and lost its last line.
inline constexpr int64_t kUnitsPerPixel = 15 * 1024 * 16;

// One line of laid-out text, positioned in document pixels (y grows downwards from 0).
struct Line {
  double x;       // left end of the line's logical extent
  double offset;  // a piece of one long line: its exact distance from the line's start, else 0
  double top;
  double height;
  double baseline;
  double width;
  int64_t exact_top, exact_bottom;  // top and top + height in kUnitsPerPixel
  // A table row comes as slices cut where no line of its cells is cut; its first slice keeps the
  // row's bottom here, so a page can take the row whole when it fits on one. 0 for text lines.
  int64_t keep_bottom = 0;
};

// The most pixels a picture is decoded at: as much of it as the pages can show.
struct PictureBounds {
  int width, height;
};

// Lays a document out in pieces: one Pango layout per paragraph, or per stretch of a paragraph
// too long for one. Pango keeps positions as 32-bit counts of 1/1024 pixel, so no one layout may
// reach two million pixels; and a long document laid out whole would hold all of it at once. A
// piece is let go once its lines are drawn, and laid out again if they are asked for later, so
// memory follows the pages being drawn rather than the document.
//
// Measure may lay paragraphs out on up to `threads` threads of its own while the calling thread
// places their lines. Pango's fonts and layouts may be used by one thread at a time, so each of
// them has a Pango context of its own, on a font map of its own; the pieces they lay out are the
// calling thread's once Measure returns.
//
// Borrows `doc`, which must outlive it. Used by one thread (the conversion that made it).
class Layout {
 public:
  // `width` > 0 wraps paragraphs to that many pixels. With `one_line` the whole document is
  // one unwrapped line: paragraph marks and line breaks become spaces; it is laid out by one
  // thread whatever `threads` says.
  Layout(const Document& doc, int width, bool one_line, PictureBounds pictures, int threads = 1);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // Lays the document out from the start, calling `on_line` with each line's index as it is
  // placed, in order and on the calling thread. Stops at once and returns false when `on_line`
  // returns false.
  bool Measure(const std::function<bool(size_t, const Line&)>& on_line);

  // What Measure found; Width and LineHeight are kept current while it runs.
  size_t line_count() const { return line_count_; }
  // Distance from the top of the first line to the bottom of the last.
  double Height() const { return bottom_ / double(kUnitsPerPixel); }
  // The one-line layout: the width of everything on the line, and the line's height.
  double Width() const;
  double LineHeight() const;
  // The one-line layout: true when the document has anything to draw, text or a picture.
  bool HasItems() const { return has_items_; }
  // The one line is laid out in more than one piece.
  bool pieced() const { return pieced_; }

  // The threads Measure laid the document out on, the calling one included.
  int threads_used() const { return static_cast<int>(shapers_.size()); }

  // Line `i` after Measure; its piece is laid out again if it was let go.
  const Line& line(size_t i);
  // Draws lines [first, last) moved by (dx, dy); text of automatic colour in `automatic`.
  void Draw(cairo_t* cr, size_t first, size_t last, double dx, double dy, Rgb automatic);
  // Lines before `before` are done with: their pieces may go.
  void Release(size_t before);

 private:
  struct Span;
  struct Flat;
  struct Built;
  struct Piece;
  struct Row;
  struct Shaper;
  struct Block;
  struct LaidPiece;
  struct Laid;

  const Flat& FlatOf(Shaper& shaper, size_t paragraph) const;
  void Flatten(const Paragraph& p, Flat* flat) const;
  void FlattenOneLine(Flat* flat);
  void AddItem(const Item& item, Flat* flat) const;
  void AddText(const CharFormat& format, const std::string& text, Flat* flat) const;
  size_t Reach(const Flat& flat, size_t begin, bool across, size_t max_chars) const;
  size_t SafeCut(const Flat& flat, size_t begin, size_t end) const;
  std::unique_ptr<Built> LayOut(const Shaper& shaper, const Flat& flat, const Piece& piece) const;
  bool MeasureParagraph(size_t p, const std::function<bool(size_t, const Line&)>& on_line);
  // Lays paragraph `p` out from *cursor, `width` pixels wide (0: the layout's), a stretch at a
  // time, handing each piece to `out`; moves *cursor to its end.
  bool LayOutParagraph(Shaper& shaper, size_t p, double width, int64_t* cursor,
                       const std::function<bool(Piece, std::unique_ptr<Built>)>& out) const;
  bool MeasureRow(size_t row, const std::function<bool(size_t, const Line&)>& on_line);
  std::unique_ptr<Built> LayOutRow(Shaper& shaper, size_t row, int64_t top) const;
  void DrawRow(Shaper& shaper, cairo_t* cr, const Built& built, double from, double to, double dx,
               double dy, Rgb automatic) const;
  bool MeasureOneLine(const std::function<bool(size_t, const Line&)>& on_line);
  std::vector<Block> Blocks() const;
  bool MeasureInOrder(const std::vector<Block>& blocks,
                      const std::function<bool(size_t, const Line&)>& on_line);
  bool MeasureInParallel(const std::vector<Block>& blocks,
                         const std::function<bool(size_t, const Line&)>& on_line);
  Laid LayOutBlocks(Shaper& shaper, const Block* first, const Block* last);
  bool PlaceLaid(Laid& laid, const std::function<bool(size_t, const Line&)>& on_line);
  // Takes `bytes` of the room for laid-out pieces; false when there is not that much left.
  bool Keep(size_t bytes);
  // Places a laid-out piece after those before it; `keep` keeps its Pango layout for drawing.
  bool AddPiece(Piece piece, std::unique_ptr<Built> built, bool keep,
                const std::function<bool(size_t, const Line&)>& on_line);
  size_t PieceOf(size_t line) const;
  Built& Ensure(size_t piece);
  void DrawShading(cairo_t* cr, const Piece& piece, const Line& l, double dx, double dy) const;
  void DrawTabs(Shaper& shaper, cairo_t* cr, const Piece& piece, PangoLayoutLine* line,
                const Line& l, double origin, double baseline, double dx, double dy,
                Rgb automatic) const;

  // Set at construction.
  const Document& doc_;
  const int width_;
  const bool one_line_;
  const PictureBounds pictures_;
  const int threads_;

  std::vector<std::unique_ptr<Shaper>> shapers_;  // this thread's first; grown by Measure
  std::vector<Piece> pieces_;
  std::unique_ptr<Flat> line_flat_;  // with one_line, the whole line
  ParaFormat line_format_;           // with one_line, the line's: its first paragraph's tab stops
  size_t line_count_ = 0;
  size_t released_ = 0;                 // pieces before this one are let go
  std::atomic<size_t> kept_bytes_ = 0;  // what laid-out pieces hold; Measure's threads share it
  int64_t cursor_ = 0;                  // kUnitsPerPixel
  int64_t bottom_ = 0;
  Line first_{};  // the first line: what a one-line layout of one piece measures
  bool has_items_ = false;
  bool pieced_ = false;
  int64_t line_width_ = 0;  // Pango units, pieced one line: the pieces so far
  int ascent_ = 0, descent_ = 0;
};

// Text contrasting with a page background: white on dark, black on light.
Rgb ContrastingColour(Rgb background);

}  // namespace tessel

#endif  // TESSEL_LAYOUT_H_
