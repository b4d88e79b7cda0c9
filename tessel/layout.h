// Lays a document out with Pango into positioned lines that the page layouts cut and draw.
#ifndef TESSEL_LAYOUT_H_
#define TESSEL_LAYOUT_H_

#include <vector>

#include <cairo.h>
#include <pango/pango.h>

#include "tessel/document.h"

namespace tessel {

// One line of laid-out text, positioned in document pixels (y grows downwards from 0).
struct Line {
  PangoLayoutLine* line;  // owned by the Layout's paragraph layout
  double x;               // left end of the line's logical extent
  double top;
  double height;
  double baseline;
  double width;
};

// Owns the Pango layouts of one document and the decoded pictures they show. Used by one
// thread (the conversion that made it).
class Layout {
 public:
  // `width` > 0 wraps paragraphs to that many pixels. With `one_line` the whole document is
  // one unwrapped line: paragraph marks and line breaks become spaces.
  Layout(const Document& doc, int width, bool one_line);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  const std::vector<Line>& lines() const { return lines_; }
  // Distance from the top of the first line to the bottom of the last.
  double Height() const { return lines_.empty() ? 0 : lines_.back().top + lines_.back().height; }
  // True when the document has anything to draw: text or a picture.
  bool HasItems() const { return has_items_; }

  // Draws lines [first, last) moved by (dx, dy); text of automatic colour in `automatic`.
  void Draw(cairo_t* cr, size_t first, size_t last, double dx, double dy, Rgb automatic) const;

 private:
  void AddParagraph(const Paragraph& p, int width, bool one_line);

  PangoContext* context_;
  std::vector<PangoLayout*> layouts_;
  std::vector<cairo_surface_t*> pictures_;
  std::vector<Line> lines_;
  double cursor_ = 0;
  bool has_items_ = false;
};

// Text contrasting with a page background: white on dark, black on light.
Rgb ContrastingColour(Rgb background);

}  // namespace tessel

#endif  // TESSEL_LAYOUT_H_
