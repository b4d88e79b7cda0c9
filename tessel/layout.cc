#include "tessel/layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <glib.h>
#include <pango/pangocairo.h>

#include "tessel/fonts.h"
#include "tessel/pictures.h"
#include "tessel/table_layout.h"

namespace tessel {
namespace {

constexpr double kTwipsPerPixel = 15;  // 1440 twips an inch at 96 pixels an inch
constexpr int64_t kUnitsPerTwip = kUnitsPerPixel / 15;
constexpr int64_t kUnitsPerPangoUnit = kUnitsPerPixel / PANGO_SCALE;
constexpr const char kObjectReplacement[] = "\xEF\xBF\xBC";

// How far one piece may reach by a generous estimate: a character as 8 ems across a line, or
// 4 ems down a page should wrapping leave it alone on its line. Pango's positions overflow at
// 2^31 / 1024 pixels, twice this, so even glyphs twice as wide as the estimate stay clear.
constexpr double kPieceReach = 1 << 20;
constexpr double kEmsAcross = 8, kEmsDown = 4;
// A line too long for one piece is cut into pieces of at most this many characters: every page
// draws the pieces it touches whole, so short ones keep that cheap. A paragraph is laid out this
// many characters at a time too, or more when they fit on one line: Pango shapes the rest of a
// run again for every line it breaks off, so the cost of a stretch grows with its square.
constexpr size_t kPieceChars = 1024;
// A cut is moved back to the last line-break opportunity before it; this much text after the cut
// is read too, so the opportunities next to it are judged with what follows.
constexpr int kCutContextChars = 32;
// Pieces laid out while measuring are kept for drawing up to about this many bytes; later ones
// are laid out again when their pages are drawn.
constexpr size_t kKeepBytes = 64u << 20;
// Roughly what Pango holds for a layout, and per byte of text it lays out (measured: some 55
// bytes for Latin text, whose characters are one byte each).
constexpr size_t kHeldPerPiece = 1024, kHeldPerTextByte = 64;
// Measuring on several threads hands them runs of paragraphs and table rows of about this many
// bytes of text: enough that a run outweighs handing it over, few enough that the threads share
// a document of some pages.
constexpr size_t kRunBytes = 16u << 10;
// Stops Pango is given for one paragraph, the default grid included.
constexpr size_t kMaxTabs = 1024;

void SetSource(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// Draws an inline picture into the box Pango reserved for it; the current point is the box's
// left end on the baseline.
void DrawPicture(cairo_t* cr, PangoAttrShape* attr, gboolean do_path, gpointer) {
  auto* surface = static_cast<cairo_surface_t*>(attr->data);
  if (do_path || surface == nullptr) return;
  double x, y;
  cairo_get_current_point(cr, &x, &y);
  const double w = attr->logical_rect.width / double(PANGO_SCALE);
  const double h = attr->logical_rect.height / double(PANGO_SCALE);
  const int sw = cairo_image_surface_get_width(surface);
  const int sh = cairo_image_surface_get_height(surface);
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, y + attr->logical_rect.y / double(PANGO_SCALE));
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  cairo_scale(cr, w / sw, h / sh);
  cairo_set_source_surface(cr, surface, 0, 0);
  // Scaling samples beyond the edges: padding keeps them the picture's own colour, not faded.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

double PixelSize(const CharFormat& f) {
  double px = f.half_points * 2 / 3.0;  // half-points at 96 dpi
  return f.script == Script::kNormal ? px : px * 2 / 3;
}

PangoFontDescription* Describe(const CharFormat& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.font.empty() ? kDefaultFamily : f.font.c_str());
  pango_font_description_set_absolute_size(d, PixelSize(f) * PANGO_SCALE);
  pango_font_description_set_weight(d, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void Insert(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

guint16 Channel(Rgb c, int shift) { return static_cast<guint16>((c >> shift & 0xFF) * 257); }

// Where Pango puts a line that is not its paragraph's first, in a layout `layout_width` wide
// whose later lines hang `hanging` in.
int PangoLineOffset(int layout_width, int line_width, PangoAlignment align, int hanging) {
  if (align == PANGO_ALIGN_CENTER) {  // centred lines ignore the indent
    if (layout_width == 0) return 0;
    int x = (layout_width - line_width) / 2;
    if (((layout_width | line_width) & (PANGO_SCALE - 1)) == 0) x = PANGO_UNITS_ROUND(x);
    return x;
  }
  const int x = layout_width != 0 && align == PANGO_ALIGN_RIGHT ? layout_width - line_width : 0;
  return align == PANGO_ALIGN_LEFT ? x + hanging : x - hanging;
}

// A later piece of a paragraph begins with a line Pango takes for the paragraph's first, and a
// hanging indent belongs to every line but that one. So such a piece is laid out narrower by the
// indent, with none, and each line is moved to where Pango would have put it in the whole.
int HangingShift(PangoLayout* layout, PangoLayoutLine* line, int full, int narrowed, int hanging,
                 int line_width) {
  PangoAlignment align = pango_layout_get_alignment(layout);
  if (align != PANGO_ALIGN_CENTER && line->resolved_dir == PANGO_DIRECTION_RTL)
    align = align == PANGO_ALIGN_LEFT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  return PangoLineOffset(full, line_width, align, hanging) -
         PangoLineOffset(narrowed, line_width, align, 0);
}

PangoTabAlign PangoAlign(TabKind kind) {
  switch (kind) {
    case TabKind::kRight:
      return PANGO_TAB_RIGHT;
    case TabKind::kCentre:
      return PANGO_TAB_CENTER;
    case TabKind::kDecimal:
      return PANGO_TAB_DECIMAL;
    default:
      return PANGO_TAB_LEFT;
  }
}

// The stop a tab starting `x` pixels from the margin goes to: the first beyond it, as Pango
// chooses. A hanging indent is a left stop of its own, as in word processors.
const TabStop* StopAfter(const ParaFormat& pf, double x) {
  const double eps = 1.0 / PANGO_SCALE;
  for (const TabStop& t : pf.tabs) {
    if (t.kind == TabKind::kBar || t.position / kTwipsPerPixel <= x + eps) continue;
    if (pf.first_indent < 0 && pf.left_indent < t.position &&
        pf.left_indent / kTwipsPerPixel > x + eps)
      return nullptr;  // the hanging indent's stop comes first
    return &t;
  }
  return nullptr;
}

// Pango's stops for a paragraph laid out from `left` pixels right of the margin and `width`
// wide. The default grid goes on beyond the last stop, measured from the margin as the stops
// are. With no stop, no grid given and no hanging indent, Pango's own grid is left alone.
PangoTabArray* TabsFor(const ParaFormat& pf, int default_tab, double left, double width) {
  const bool hangs = pf.first_indent < 0 && pf.align != Align::kCentre;
  if (pf.tabs.empty() && default_tab <= 0 && !hangs) return nullptr;
  std::vector<std::pair<int, TabKind>> stops;  // twips
  for (const TabStop& t : pf.tabs) {
    if (t.kind != TabKind::kBar) stops.emplace_back(t.position, t.kind);
  }
  if (hangs) {
    auto at = std::find_if(stops.begin(), stops.end(),
                           [&](const auto& s) { return s.first >= pf.left_indent; });
    if (at == stops.end() || at->first != pf.left_indent)
      stops.insert(at, {pf.left_indent, TabKind::kLeft});
  }
  const int grid = std::max(default_tab > 0 ? default_tab : 720, 15);
  const double end = left + width;
  // From the last stop, or from `left`: those before it are of no use.
  const int from = static_cast<int>(left * kTwipsPerPixel / grid);
  for (int k = std::max((stops.empty() ? 0 : stops.back().first) / grid, from) + 1;
       k * double(grid) / kTwipsPerPixel <= end && stops.size() < kMaxTabs; ++k)
    stops.emplace_back(k * grid, TabKind::kLeft);
  std::vector<std::pair<int, TabKind>> placed;  // Pango units from the layout's left edge
  for (const auto& [twips, kind] : stops) {
    const int at = static_cast<int>(std::lround((twips / kTwipsPerPixel - left) * PANGO_SCALE));
    if (at > 0 && (placed.empty() || at > placed.back().first)) placed.emplace_back(at, kind);
  }
  if (placed.empty()) return nullptr;
  PangoTabArray* tabs = pango_tab_array_new(static_cast<gint>(placed.size()), FALSE);
  for (size_t i = 0; i < placed.size(); ++i) {
    const gint index = static_cast<gint>(i);
    pango_tab_array_set_tab(tabs, index, PangoAlign(placed[i].second), placed[i].first);
    if (placed[i].second == TabKind::kDecimal) pango_tab_array_set_decimal_point(tabs, index, '.');
  }
  return tabs;
}

// Fills the gap [x0, x1) a tab left on a line with its leader, in the current source. Marks are
// put on a grid from the page's edge, so the dots of lines above one another line up.
void DrawLeader(cairo_t* cr, TabLeader leader, double x0, double x1, double baseline, double size) {
  const double t = std::max(1.0, std::round(size / 16));
  if (leader == TabLeader::kDots || leader == TabLeader::kHyphens) {
    const bool dots = leader == TabLeader::kDots;
    const double pitch = std::max(dots ? 3.0 : 4.0, std::round(size / (dots ? 4 : 2)));
    const double mark = dots ? std::max(1.0, std::round(size / 10)) : pitch / 2;
    const double y = dots ? baseline - mark : std::round(baseline - size * 0.3);
    for (double x = std::ceil((x0 + pitch / 2) / pitch) * pitch; x + mark <= x1 - pitch / 2;
         x += pitch)
      cairo_rectangle(cr, x, y, mark, dots ? mark : t);
  } else if (leader != TabLeader::kNone) {
    const double a = std::round(x0), b = std::round(x1);
    cairo_rectangle(cr, a, baseline + 1, b - a, leader == TabLeader::kThick ? 2 * t : t);
    if (leader == TabLeader::kDouble) cairo_rectangle(cr, a, baseline + 1 + 2 * t, b - a, t);
  }
  cairo_fill(cr);
}

// The largest line gap among the fonts a line's text is drawn in (a font's line height beyond
// its ascent and descent); an empty line has its layout's font, a line of pictures none.
int LineGap(PangoLayoutLine* line, PangoLayout* layout) {
  auto gap_of = [](PangoFont* font) {
    PangoFontMetrics* m = pango_font_get_metrics(font, nullptr);
    const int gap = pango_font_metrics_get_height(m) - pango_font_metrics_get_ascent(m) -
                    pango_font_metrics_get_descent(m);
    pango_font_metrics_unref(m);
    return std::max(gap, 0);
  };
  int gap = 0;
  bool any = false;
  const char* text = pango_layout_get_text(layout);
  for (GSList* run = line->runs; run != nullptr; run = run->next) {
    const PangoItem* item = static_cast<const PangoGlyphItem*>(run->data)->item;
    any = true;
    if (item->analysis.font == nullptr) continue;
    // A picture stands on an object replacement character: it has no line gap.
    const std::string_view run_text(text + item->offset, static_cast<size_t>(item->length));
    bool pictures = true;
    for (size_t i = 0; i < run_text.size() && pictures; i += 3) {
      pictures = run_text.compare(i, 3, "\xEF\xBF\xBC") == 0;
    }
    if (!pictures) gap = std::max(gap, gap_of(item->analysis.font));
  }
  if (!any) {
    const PangoFontDescription* d = pango_layout_get_font_description(layout);
    PangoFont* font =
        d != nullptr ? pango_context_load_font(pango_layout_get_context(layout), d) : nullptr;
    if (font != nullptr) {
      gap = gap_of(font);
      g_object_unref(font);
    }
  }
  return gap;
}

}  // namespace

// A paragraph's text as Pango takes it, with what each stretch of it is.
struct Layout::Span {
  size_t begin, end;  // bytes of Flat::text
  const CharFormat* format;
  const Picture* picture;  // null for text
  int width, height;       // a picture's drawn size
};

struct Layout::Flat {
  size_t paragraph = SIZE_MAX;
  std::string text;
  std::vector<Span> spans;
  const ParaFormat* format = nullptr;
  const CharFormat* end_format = nullptr;
  bool has_items = false;  // text or a picture
};

// One thread's Pango context, on a font map no other thread uses meanwhile, and the paragraph it
// flattened last.
struct Layout::Shaper {
  explicit Shaper(PangoFontMap* map) : context(pango_font_map_create_context(map)) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_shape_renderer(context, DrawPicture, nullptr, nullptr);
  }
  ~Shaper() { g_object_unref(context); }
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;
  PangoContext* context;
  std::unique_ptr<Flat> flat;
};

// A table row laid out: its grid, and its cells' paragraphs laid out in pieces from the top of
// each cell's text.
struct Layout::Row {
  RowGeometry grid;
  std::vector<std::vector<Piece>> cells;  // by box
  std::vector<int64_t> shift;             // by box: its text's top below the row's, kUnitsPerPixel
  int64_t top = 0, height = 0;            // kUnitsPerPixel
};

// A Pango layout of one piece with the pictures it shows, or a table row.
struct Layout::Built {
  ~Built() {
    if (layout != nullptr) g_object_unref(layout);
  }
  PangoLayout* layout = nullptr;
  std::vector<Surface> pictures;
  std::vector<PangoLayoutLine*> lines;  // owned by `layout`
  std::vector<Line> geometry;
  std::vector<double> ascents;  // text lines: each one's baseline below its top, pixels
  size_t picture_bytes = 0;
  int64_t end_offset = 0;  // a piece of one line: where the next piece starts, Pango units
  int ascent = 0, descent = 0;
  std::unique_ptr<Row> row;  // a table row's; its geometry is then the row's slices
};

struct Layout::Piece {
  Piece(size_t paragraph_, size_t begin_, size_t end_, int64_t top_, int64_t offset_)
      : paragraph(paragraph_), begin(begin_), end(end_), top(top_), offset(offset_) {}
  size_t paragraph;
  size_t begin, end;                      // the bytes of the paragraph laid out together
  int64_t top;                            // where its first line goes, kUnitsPerPixel
  int64_t offset;                         // a piece of one line: Pango units from the line's start
  size_t first_line = 0, line_count = 0;  // its lines; a piece of a paragraph may lay out more
  size_t bytes = 0;                       // what it holds while laid out, roughly
  std::unique_ptr<Built> built;           // null while let go
  int row = -1;                           // a table row: its index in Document::rows
  double width = 0;                       // a cell's paragraph: the width it wraps to
  bool continued() const { return begin > 0; }  // not the paragraph's first piece
};

// What Measure lays out as one: a paragraph outside a table, or a table row with its cells.
struct Layout::Block {
  size_t paragraph;  // the first
  int row;           // a row: its index in Document::rows; -1 for a paragraph
  size_t bytes;      // the text and pictures it holds
};

// A piece laid out by a worker, waiting to be placed. Unless `keep`, its Pango layout is gone
// already and only its geometry is left.
struct Layout::LaidPiece {
  Piece piece;
  std::unique_ptr<Built> built;
  bool keep;
};

// Blocks laid out from a top of 0, as one thread laid them out before they are placed: the
// pieces of each, and how far each moves the cursor on.
struct Layout::Laid {
  std::vector<std::vector<LaidPiece>> pieces;  // by block
  std::vector<int64_t> advance;                // by block
};

Rgb ContrastingColour(Rgb b) {
  const int luma = (299 * (b >> 16 & 0xFF) + 587 * (b >> 8 & 0xFF) + 114 * (b & 0xFF)) / 1000;
  return luma < 128 ? 0xFFFFFF : 0x000000;
}

Layout::Layout(const Document& doc, int width, bool one_line, PictureBounds pictures, int threads)
    : doc_(doc),
      width_(width),
      one_line_(one_line),
      pictures_(pictures),
      threads_(one_line ? 1 : std::max(threads, 1)) {
  shapers_.push_back(std::make_unique<Shaper>(FontMap(0)));
  if (one_line_) {
    line_flat_ = std::make_unique<Flat>();
    FlattenOneLine(line_flat_.get());
    has_items_ = line_flat_->has_items;
  }
}

Layout::~Layout() { pieces_.clear(); }

void Layout::AddText(const CharFormat& format, const std::string& text, Flat* flat) const {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  const size_t begin = flat->text.size();
  flat->text += valid;
  g_free(valid);
  if (one_line_) std::replace(flat->text.begin() + begin, flat->text.end(), '\n', ' ');
  if (flat->text.size() == begin) return;
  flat->has_items = true;
  flat->spans.push_back(Span{begin, flat->text.size(), &format, nullptr, 0, 0});
}

void Layout::AddItem(const Item& item, Flat* flat) const {
  if (!item.picture) return AddText(item.format, item.text, flat);
  int w = item.picture->width, h = item.picture->height;
  if (w <= 0 || h <= 0) {  // drawn at its own size: only decoding tells it, or that it is none
    const DecodedPicture own = DecodePicture(*item.picture, pictures_.width, pictures_.height);
    if (own.pixels != nullptr) {
      if (w <= 0) w = std::min(own.width, kMaxPictureSide);
      if (h <= 0) h = std::min(own.height, kMaxPictureSide);
    }
  }
  if (w <= 0 || h <= 0) return;
  const size_t begin = flat->text.size();
  flat->text += kObjectReplacement;
  flat->has_items = true;
  flat->spans.push_back(Span{begin, flat->text.size(), &item.format, &*item.picture, w, h});
}

void Layout::Flatten(const Paragraph& p, Flat* flat) const {
  flat->format = &p.format;
  flat->end_format = &p.end_format;
  for (const Item& item : p.items) AddItem(item, flat);
}

// One line: the paragraphs follow one another, a space between non-empty ones.
void Layout::FlattenOneLine(Flat* flat) {
  flat->format = &line_format_;
  bool any = false;
  for (const Paragraph& p : doc_.paragraphs) {
    if (p.items.empty()) continue;
    if (any) {
      AddText(p.items.front().format, " ", flat);
    } else {
      flat->end_format = &p.end_format;
      line_format_.tabs = p.format.tabs;  // the line's only other format is its fonts'
    }
    any = true;
    for (const Item& item : p.items) AddItem(item, flat);
  }
}

const Layout::Flat& Layout::FlatOf(Shaper& shaper, size_t paragraph) const {
  if (one_line_) return *line_flat_;
  std::unique_ptr<Flat>& flat = shaper.flat;
  if (flat == nullptr || flat->paragraph != paragraph) {
    flat = std::make_unique<Flat>();
    flat->paragraph = paragraph;
    Flatten(doc_.paragraphs[paragraph], flat.get());
  }
  return *flat;
}

// The end of the longest stretch from `begin` that stays within kPieceReach, and within
// `max_chars` characters; never empty.
size_t Layout::Reach(const Flat& flat, size_t begin, bool across, size_t max_chars) const {
  const char* text = flat.text.data();
  auto span = std::partition_point(flat.spans.begin(), flat.spans.end(),
                                   [&](const Span& s) { return s.end <= begin; });
  double reach = 0;
  size_t chars = 0, pos = begin;
  while (pos < flat.text.size()) {
    while (span->end <= pos) ++span;
    double step;
    size_t next;
    if (span->picture != nullptr) {
      step = across ? span->width : span->height;
      next = span->end;
    } else {
      step = (across ? kEmsAcross : kEmsDown) * PixelSize(*span->format);
      next = static_cast<size_t>(g_utf8_next_char(text + pos) - text);
    }
    if (pos > begin && (reach + step > kPieceReach || chars >= max_chars)) break;
    reach += step;
    ++chars;
    pos = next;
  }
  return pos;
}

// Moves a cut at `end` back to the last place the line could break, or failing that to the last
// grapheme boundary, so no word and no cluster is shaped in two pieces.
size_t Layout::SafeCut(const Flat& flat, size_t begin, size_t end) const {
  const char* text = flat.text.data();
  const char* stop = text + end;
  for (int i = 0; i < kCutContextChars && stop < text + flat.text.size(); ++i)
    stop = g_utf8_next_char(stop);
  const int length = static_cast<int>(stop - (text + begin));
  const int chars = static_cast<int>(g_utf8_strlen(text + begin, length));
  std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
  pango_get_log_attrs(text + begin, length, -1, pango_language_get_default(), attrs.data(),
                      chars + 1);
  size_t line_break = 0, grapheme = 0;
  const char* p = text + begin;
  for (int i = 1; p < text + end; ++i) {
    p = g_utf8_next_char(p);
    if (attrs[i].is_line_break) line_break = static_cast<size_t>(p - text);
    if (attrs[i].is_cursor_position) grapheme = static_cast<size_t>(p - text);
  }
  if (line_break > begin) return line_break;
  return grapheme > begin ? grapheme : end;
}

std::unique_ptr<Layout::Built> Layout::LayOut(const Shaper& shaper, const Flat& flat,
                                              const Piece& piece) const {
  auto built = std::make_unique<Built>();
  const std::string text = flat.text.substr(piece.begin, piece.end - piece.begin);
  PangoAttrList* attrs = pango_attr_list_new();
  auto span = std::partition_point(flat.spans.begin(), flat.spans.end(),
                                   [&](const Span& s) { return s.end <= piece.begin; });
  for (; span != flat.spans.end() && span->begin < piece.end; ++span) {
    const size_t start = std::max(span->begin, piece.begin) - piece.begin;
    const size_t end = std::min(span->end, piece.end) - piece.begin;
    if (span->picture != nullptr) {
      DecodedPicture decoded = DecodePicture(*span->picture, pictures_.width, pictures_.height);
      cairo_surface_t* surface = decoded.pixels.get();
      if (surface != nullptr) {
        built->picture_bytes += static_cast<size_t>(cairo_image_surface_get_stride(surface)) *
                                cairo_image_surface_get_height(surface);
        built->pictures.push_back(std::move(decoded.pixels));
      }
      PangoRectangle box{0, -span->height * PANGO_SCALE, span->width * PANGO_SCALE,
                         span->height * PANGO_SCALE};
      Insert(attrs, pango_attr_shape_new_with_data(&box, &box, surface, nullptr, nullptr), start,
             end);
      continue;
    }
    const CharFormat& f = *span->format;
    PangoFontDescription* d = Describe(f);
    Insert(attrs, pango_attr_font_desc_new(d), start, end);
    pango_font_description_free(d);
    if (f.underline) Insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    if (f.strike) Insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
    if (f.colour) {
      Insert(attrs,
             pango_attr_foreground_new(Channel(*f.colour, 16), Channel(*f.colour, 8),
                                       Channel(*f.colour, 0)),
             start, end);
    }
    if (f.background) {
      Insert(attrs,
             pango_attr_background_new(Channel(*f.background, 16), Channel(*f.background, 8),
                                       Channel(*f.background, 0)),
             start, end);
    }
    // A superscript or subscript is a third of the full size off the baseline; \up and \dn move
    // text by their half-points on top of that.
    double rise = f.rise * 2 / 3.0;
    if (f.script != Script::kNormal)
      rise += f.half_points * 2 / 3.0 / 3 * (f.script == Script::kSuper ? 1 : -1);
    if (rise != 0)
      Insert(attrs, pango_attr_rise_new(static_cast<int>(rise * PANGO_SCALE)), start, end);
  }

  PangoLayout* layout = pango_layout_new(shaper.context);
  built->layout = layout;
  PangoFontDescription* d = Describe(*flat.end_format);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  const ParaFormat& pf = *flat.format;
  double left = 0;
  int full = 0, narrowed = 0, hanging = 0;
  if (!one_line_) {
    // A negative first-line indent starts the first line left of the others, which stay at the
    // left indent; Pango hangs the later lines in from the first instead. Centred lines ignore it.
    const bool hangs = pf.first_indent < 0 && pf.align != Align::kCentre;
    left = (pf.left_indent + (hangs ? pf.first_indent : 0)) / kTwipsPerPixel;
    const double across = piece.width > 0 ? piece.width : width_;
    const double wrap = std::max(1.0, across - left - pf.right_indent / kTwipsPerPixel);
    const int indent = static_cast<int>(pf.first_indent / kTwipsPerPixel * PANGO_SCALE);
    full = narrowed = static_cast<int>(wrap * PANGO_SCALE);
    if (piece.continued() && indent < 0 && pf.align != Align::kCentre) {
      hanging = -indent;
      narrowed = std::max(0, full - hanging);  // as Pango narrows a line, never below nothing
    }
    pango_layout_set_width(layout, narrowed);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout, piece.continued() ? 0 : indent);
    pango_layout_set_alignment(layout, pf.align == Align::kCentre  ? PANGO_ALIGN_CENTER
                                       : pf.align == Align::kRight ? PANGO_ALIGN_RIGHT
                                                                   : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout, pf.align == Align::kJustify);
    const double later = piece.continued() ? hanging / double(PANGO_SCALE) : 0;
    if (PangoTabArray* tabs = TabsFor(pf, doc_.default_tab, left + later, wrap)) {
      pango_layout_set_tabs(layout, tabs);
      pango_tab_array_free(tabs);
    }
  } else {
    // One line has the stops of its first paragraph, from the line's start; a piece of it is
    // laid out from where it starts along the line. Two grid stops after the last stop set the
    // grid Pango repeats beyond them.
    const double along = piece.offset / double(PANGO_SCALE);
    const double grid =
        std::max(doc_.default_tab > 0 ? doc_.default_tab : 720, 15) / kTwipsPerPixel;
    const double last = pf.tabs.empty() ? 0 : pf.tabs.back().position / kTwipsPerPixel;
    const double reach = std::max(last - along, 0.0) + 2 * grid;
    // Stops are twips in an int: a piece further along than they reach keeps Pango's grid.
    PangoTabArray* tabs = (along + reach) * kTwipsPerPixel < INT_MAX / 4
                              ? TabsFor(pf, doc_.default_tab, along, reach)
                              : nullptr;
    if (tabs != nullptr) {
      pango_layout_set_tabs(layout, tabs);
      pango_tab_array_free(tabs);
    }
  }

  PangoLayoutIter* it = pango_layout_get_iter(layout);
  int64_t cursor = piece.top;
  int64_t offset = piece.offset;
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    built->lines.push_back(line);
    const int baseline = pango_layout_iter_get_baseline(it);
    if (pieced_) {  // a piece of one line: its lines follow one another along it
      built->ascent = std::max(built->ascent, baseline - logical.y);
      built->descent = std::max(built->descent, logical.y + logical.height - baseline);
      built->geometry.push_back(
          Line{0, offset / double(PANGO_SCALE), 0, logical.height / double(PANGO_SCALE),
               (baseline - logical.y) / double(PANGO_SCALE), logical.width / double(PANGO_SCALE), 0,
               logical.height * kUnitsPerPangoUnit});
      offset += logical.width;
      continue;
    }
    // A line is as high as its fonts' ascent, descent and line gap, as word processors space
    // lines; Pango's own extents leave the gap out.
    const int natural_units = logical.height + (one_line_ ? 0 : LineGap(line, layout));
    const int64_t natural = natural_units * kUnitsPerPangoUnit;
    double ascent = (baseline - logical.y) / double(PANGO_SCALE);
    int64_t height = natural;
    // Where the text sits in a line of another height, as word processors place it: a multiple
    // adds its space below the text, and a shorter multiple or an exact height scales the part
    // above the baseline with the line; an at-least height adds its space above.
    if (!one_line_ && pf.line_spacing != 0 && natural > 0) {
      const int64_t sl = pf.line_spacing * kUnitsPerTwip;
      if (pf.line_multiple && pf.line_spacing > 0) {
        height = int64_t{natural_units} * pf.line_spacing;  // natural * sl / 240, exactly
        if (height < natural) ascent = ascent * double(height) / double(natural);
      } else if (pf.line_spacing < 0) {
        height = -sl;
        ascent = ascent * double(height) / double(natural);
      } else {
        height = std::max(natural, sl);
        ascent += (height - natural) / double(kUnitsPerPixel);
      }
    }
    const int shift =
        hanging != 0 ? HangingShift(layout, line, full, narrowed, hanging, logical.width) : 0;
    const double top = cursor / double(kUnitsPerPixel);
    built->geometry.push_back(Line{left + (logical.x + shift) / double(PANGO_SCALE), 0, top,
                                   height / double(kUnitsPerPixel), top + ascent,
                                   logical.width / double(PANGO_SCALE), cursor, cursor + height});
    built->ascents.push_back(ascent);
    cursor += height;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  built->end_offset = offset;
  return built;
}

bool Layout::Measure(const std::function<bool(size_t, const Line&)>& on_line) {
  if (one_line_) return MeasureOneLine(on_line);
  const std::vector<Block> blocks = Blocks();
  return threads_ > 1 ? MeasureInParallel(blocks, on_line) : MeasureInOrder(blocks, on_line);
}

bool Layout::MeasureInOrder(const std::vector<Block>& blocks,
                            const std::function<bool(size_t, const Line&)>& on_line) {
  for (const Block& b : blocks) {
    if (!(b.row >= 0 ? MeasureRow(static_cast<size_t>(b.row), on_line)
                     : MeasureParagraph(b.paragraph, on_line)))
      return false;
  }
  return true;
}

std::vector<Layout::Block> Layout::Blocks() const {
  const std::vector<Paragraph>& paragraphs = doc_.paragraphs;
  auto bytes = [&](size_t first, size_t last) {
    size_t n = 0;
    for (size_t p = first; p < last; ++p) {
      for (const Item& item : paragraphs[p].items)
        n += item.picture ? item.picture->data.size() : item.text.size();
    }
    return n;
  };
  std::vector<Block> blocks;
  for (size_t p = 0; p < paragraphs.size();) {
    // A table row takes its paragraphs into its cells.
    const int r = paragraphs[p].row;
    if (r >= 0 && static_cast<size_t>(r) < doc_.rows.size() && doc_.rows[r].first == p &&
        doc_.rows[r].last > p && doc_.rows[r].last <= paragraphs.size() &&
        FitsAGrid(doc_.rows[r], paragraphs)) {
      blocks.push_back({p, r, bytes(p, doc_.rows[r].last)});
      p = doc_.rows[r].last;
      continue;
    }
    blocks.push_back({p, -1, bytes(p, p + 1)});
    ++p;
  }
  return blocks;
}

// Runs of blocks are laid out on worker threads, each from a top of 0, and placed in order on
// this thread, which alone calls `on_line`: a block's place depends only on the height of those
// before it, never on how they were laid out. Workers keep at most a few runs ahead of the
// placing, so a document that runs past the page bound stops about as early as it would on one
// thread. A paragraph larger than a run is laid out here, as it is placed, for the same reason:
// laid out whole it could take long past the bound.
bool Layout::MeasureInParallel(const std::vector<Block>& blocks,
                               const std::function<bool(size_t, const Line&)>& on_line) {
  struct Unit {
    size_t first, last;  // blocks
    bool here;           // laid out by this thread
  };
  std::vector<Unit> units;
  size_t runs = 0;
  for (size_t b = 0; b < blocks.size();) {
    if (blocks[b].row < 0 && blocks[b].bytes > kRunBytes) {
      units.push_back({b, b + 1, true});
      ++b;
      continue;
    }
    const size_t first = b;
    size_t bytes = 0;
    while (b < blocks.size() && bytes < kRunBytes &&
           !(blocks[b].row < 0 && blocks[b].bytes > kRunBytes))
      bytes += blocks[b++].bytes;
    units.push_back({first, b, false});
    ++runs;
  }
  const int workers = static_cast<int>(std::min<size_t>(runs, static_cast<size_t>(threads_)));
  if (workers <= 1) return MeasureInOrder(blocks, on_line);
  while (shapers_.size() < static_cast<size_t>(workers) + 1)
    shapers_.push_back(std::make_unique<Shaper>(FontMap(static_cast<int>(shapers_.size()))));

  const size_t ahead = 2 * static_cast<size_t>(workers);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<Laid>> laid(units.size());  // guarded by mu
  size_t next = 0;                                      // guarded by mu: the unit to take next
  size_t placed = 0;                                    // guarded by mu
  bool stop = false;                                    // guarded by mu
  bool broken = false;                                  // guarded by mu: a worker threw
  auto work = [&](int w) {
    Shaper& shaper = *shapers_[static_cast<size_t>(w)];
    std::unique_lock lock(mu);
    for (;;) {
      // Each wait ends when this thread places the unit before, or stops.
      cv.wait(lock, [&] { return stop || next >= units.size() || next < placed + ahead; });
      if (stop || next >= units.size()) return;
      const size_t u = next++;
      if (units[u].here) continue;
      lock.unlock();
      std::optional<Laid> run;
      try {
        run = LayOutBlocks(shaper, &blocks[units[u].first], &blocks[units[u].last - 1] + 1);
      } catch (...) {  // out of memory, say: the conversion fails, the host's process stays up
      }
      lock.lock();
      broken = broken || !run.has_value();
      laid[u] = std::move(run);
      cv.notify_all();
      if (broken) return;
    }
  };
  std::vector<std::thread> pool;
  // However this function is left, an exception included, the workers stop and are joined
  // first; what they laid out and no line was placed from goes only then: a worker's pieces
  // belong to its font map, which no other thread may touch while the worker runs.
  struct Joiner {
    std::function<void()> join;
    ~Joiner() { join(); }
  } joiner{[&] {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    for (std::thread& t : pool) t.join();
  }};
  pool.reserve(static_cast<size_t>(workers));
  try {
    for (int w = 1; w <= workers; ++w) pool.emplace_back(work, w);
  } catch (const std::system_error&) {  // no more threads to be had: those there are do it all
    if (pool.empty()) return MeasureInOrder(blocks, on_line);
  }
  bool ok = true;
  for (size_t u = 0; u < units.size() && ok; ++u) {
    if (units[u].here) {
      ok = MeasureParagraph(blocks[units[u].first].paragraph, on_line);
    } else {
      std::unique_lock lock(mu);
      // As long as laying out a run takes.
      cv.wait(lock, [&] { return laid[u].has_value() || broken; });
      const bool done = laid[u].has_value();  // once there, no worker touches it again
      lock.unlock();
      ok = done && PlaceLaid(*laid[u], on_line);
    }
    std::lock_guard lock(mu);
    placed = u + 1;
    stop = !ok;
    cv.notify_all();
  }
  return ok;
}

// Called on several threads at once: it touches only `shaper`, and kept_bytes_ through Keep.
Layout::Laid Layout::LayOutBlocks(Shaper& shaper, const Block* first, const Block* last) {
  Laid laid;
  for (const Block* b = first; b != last; ++b) {
    std::vector<LaidPiece>& out = laid.pieces.emplace_back();
    auto take = [&](Piece piece, std::unique_ptr<Built> built) {
      piece.bytes =
          kHeldPerPiece + (piece.end - piece.begin) * kHeldPerTextByte + built->picture_bytes;
      const bool keep = Keep(piece.bytes);
      if (!keep) {  // only its geometry is placed; Pango's part goes on the thread that made it
        if (built->layout != nullptr) g_object_unref(built->layout);
        built->layout = nullptr;
        built->lines.clear();
        built->pictures.clear();
        built->row.reset();
      }
      out.push_back({std::move(piece), std::move(built), keep});
      return true;
    };
    int64_t cursor = 0;
    if (b->row >= 0) {
      const size_t r = static_cast<size_t>(b->row);
      std::unique_ptr<Built> built = LayOutRow(shaper, r, 0);
      cursor = built->geometry.back().exact_bottom;
      Piece piece(doc_.rows[r].first, 0, 0, 0, 0);
      piece.row = b->row;
      take(std::move(piece), std::move(built));
    } else {
      LayOutParagraph(shaper, b->paragraph, 0, &cursor, take);
    }
    laid.advance.push_back(cursor);
  }
  return laid;
}

// Moves laid-out blocks down to the cursor. Positions are recomputed from the exact ones as
// LayOut and LayOutRow compute them, so a block comes out as though laid out in place.
bool Layout::PlaceLaid(Laid& laid, const std::function<bool(size_t, const Line&)>& on_line) {
  for (size_t b = 0; b < laid.pieces.size(); ++b) {
    const int64_t base = cursor_;
    for (LaidPiece& lp : laid.pieces[b]) {
      Built& built = *lp.built;
      lp.piece.top += base;
      for (size_t j = 0; j < built.geometry.size(); ++j) {
        Line& l = built.geometry[j];
        l.exact_top += base;
        l.exact_bottom += base;
        l.top = l.exact_top / double(kUnitsPerPixel);
        l.baseline = lp.piece.row >= 0 ? l.top : l.top + built.ascents[j];
      }
      if (lp.piece.row >= 0) {
        built.geometry.front().keep_bottom += base;
        if (built.row != nullptr) built.row->top += base;
      }
      if (!AddPiece(std::move(lp.piece), std::move(lp.built), lp.keep, on_line)) return false;
    }
    cursor_ = base + laid.advance[b];
  }
  return true;
}

bool Layout::Keep(size_t bytes) {
  size_t kept = kept_bytes_.load();
  do {
    if (kept + bytes > kKeepBytes) return false;
  } while (!kept_bytes_.compare_exchange_weak(kept, kept + bytes));
  return true;
}

bool Layout::MeasureParagraph(size_t p, const std::function<bool(size_t, const Line&)>& on_line) {
  return LayOutParagraph(
      *shapers_[0], p, 0, &cursor_, [&](Piece piece, std::unique_ptr<Built> built) {
        piece.bytes =
            kHeldPerPiece + (piece.end - piece.begin) * kHeldPerTextByte + built->picture_bytes;
        const bool keep = Keep(piece.bytes);
        return AddPiece(std::move(piece), std::move(built), keep, on_line);
      });
}

// A long paragraph is laid out a stretch at a time. Pango fills lines first come, first served,
// so every line of a stretch but its last breaks where it would in the whole paragraph; the last
// may have been cut short, and begins the next stretch instead.
bool Layout::LayOutParagraph(Shaper& shaper, size_t p, double width, int64_t* cursor,
                             const std::function<bool(Piece, std::unique_ptr<Built>)>& out) const {
  const Flat& flat = FlatOf(shaper, p);
  *cursor += flat.format->space_before * kUnitsPerTwip;
  const size_t size = flat.text.size();
  size_t begin = 0;
  do {
    size_t end = Reach(flat, begin, false, kPieceChars);
    Piece piece(p, begin, end, *cursor, 0);
    piece.width = width;
    std::unique_ptr<Built> built = LayOut(shaper, flat, piece);
    // A stretch that fits on one line tells nothing of where its line ends: take more.
    for (size_t chars = 2 * kPieceChars; end < size && built->lines.size() < 2; chars *= 2) {
      const size_t further = Reach(flat, begin, false, chars);
      if (further == end) break;  // as far as a piece may reach
      piece.end = end = further;
      built = LayOut(shaper, flat, piece);
    }
    size_t next = end;
    if (end < size && built->lines.size() > 1) {
      next = begin + static_cast<size_t>(built->lines.back()->start_index);
      built->lines.pop_back();
      built->geometry.pop_back();
      built->ascents.pop_back();
    }
    const int64_t bottom = built->geometry.back().exact_bottom;
    if (!out(std::move(piece), std::move(built))) return false;
    *cursor = bottom;
    begin = next;
  } while (begin < size);
  *cursor += flat.format->space_after * kUnitsPerTwip;
  return true;
}

bool Layout::MeasureRow(size_t row, const std::function<bool(size_t, const Line&)>& on_line) {
  std::unique_ptr<Built> built = LayOutRow(*shapers_[0], row, cursor_);
  Piece piece(doc_.rows[row].first, 0, 0, cursor_, 0);
  piece.row = static_cast<int>(row);
  piece.bytes = kHeldPerPiece + built->picture_bytes;
  const bool keep = Keep(piece.bytes);
  return AddPiece(std::move(piece), std::move(built), keep, on_line);
}

// Each cell's paragraphs are laid out at its text width; the row is as tall as its tallest
// cell, or as \trrh says. Cells off the page are not laid out: nothing of them could show.
std::unique_ptr<Layout::Built> Layout::LayOutRow(Shaper& shaper, size_t r, int64_t top) const {
  const TableRow& row = doc_.rows[r];
  auto built = std::make_unique<Built>();
  built->row = std::make_unique<Row>();
  Row& laid = *built->row;
  const TableRow* above = row.after_row && r > 0 ? &doc_.rows[r - 1] : nullptr;
  const TableRow* below = row.before_row && r + 1 < doc_.rows.size() ? &doc_.rows[r + 1] : nullptr;
  laid.grid = PlaceCells(row, above, below, doc_.paragraphs, width_);
  laid.top = top;
  const size_t boxes = laid.grid.boxes.size();
  laid.cells.resize(boxes);
  laid.shift.resize(boxes);
  std::vector<int64_t> content(boxes, 0), padding(boxes, 0);
  const int64_t edges = int64_t{laid.grid.top + laid.grid.bottom} * kUnitsPerPixel;
  int64_t height = edges;
  for (size_t b = 0; b < boxes; ++b) {
    const CellBox& box = laid.grid.boxes[b];
    if (!box.visible) continue;
    int64_t cursor = 0;
    for (const auto& [first, last] : box.paragraphs) {
      for (size_t p = first; p < last && p < doc_.paragraphs.size(); ++p) {
        LayOutParagraph(
            shaper, p, box.text_width, &cursor, [&](Piece piece, std::unique_ptr<Built> cell) {
              piece.bytes = kHeldPerPiece + (piece.end - piece.begin) * kHeldPerTextByte +
                            cell->picture_bytes;
              built->picture_bytes += piece.bytes;
              piece.line_count = cell->geometry.size();
              piece.built = std::move(cell);
              laid.cells[b].push_back(std::move(piece));
              return true;
            });
      }
    }
    content[b] = cursor;
    padding[b] = std::llround((box.pad_top + box.pad_bottom) * kUnitsPerPixel);
    height = std::max(height, edges + padding[b] + cursor);
  }
  const int64_t fixed = int64_t{std::abs(row.height)} * kUnitsPerTwip;
  if (row.height < 0) height = fixed;
  if (row.height > 0) height = std::max(height, fixed);
  laid.height = height;
  // Each cell's text sits at its top, centre or bottom; the row's slices are cut where no line
  // of any cell is, so that a page boundary between them cuts no text.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (size_t b = 0; b < boxes; ++b) {
    const CellBox& box = laid.grid.boxes[b];
    const int64_t room = height - edges - padding[b] - content[b];
    const int64_t slack = std::max<int64_t>(0, room);
    laid.shift[b] = int64_t{laid.grid.top} * kUnitsPerPixel +
                    std::llround(box.pad_top * kUnitsPerPixel) +
                    (box.align == CellAlign::kCentre   ? slack / 2
                     : box.align == CellAlign::kBottom ? slack
                                                       : 0);
    for (const Piece& piece : laid.cells[b]) {
      for (const Line& l : piece.built->geometry)
        spans.emplace_back(laid.shift[b] + l.exact_top, laid.shift[b] + l.exact_bottom);
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<int64_t> cuts;
  int64_t reach = 0;
  for (const auto& [from, to] : spans) {
    if (from >= reach && reach > 0 && reach < height && (cuts.empty() || cuts.back() < reach))
      cuts.push_back(reach);
    reach = std::max(reach, to);
  }
  cuts.push_back(height);
  int64_t at = 0;
  const double left = laid.grid.left, across = laid.grid.right - laid.grid.left;
  for (const int64_t cut : cuts) {
    if (cut <= at) continue;
    const int64_t a = top + at, z = top + cut;
    built->geometry.push_back(Line{left, 0, a / double(kUnitsPerPixel),
                                   (z - a) / double(kUnitsPerPixel), a / double(kUnitsPerPixel),
                                   across, a, z, 0});
    at = cut;
  }
  if (built->geometry.empty())  // a row of no height: one empty slice keeps its place
    built->geometry.push_back(Line{left, 0, top / double(kUnitsPerPixel), 0,
                                   top / double(kUnitsPerPixel), across, top, top, 0});
  built->geometry.front().keep_bottom = top + height;
  return built;
}

bool Layout::MeasureOneLine(const std::function<bool(size_t, const Line&)>& on_line) {
  if (!has_items_) return true;  // nothing to lay out, nothing drawn
  const Flat& flat = *line_flat_;
  const size_t size = flat.text.size();
  pieced_ = Reach(flat, 0, true, SIZE_MAX) < size;
  size_t begin = 0;
  do {
    size_t end = size;
    if (pieced_) {
      end = Reach(flat, begin, true, kPieceChars);
      if (end < size) end = SafeCut(flat, begin, end);
    }
    Piece piece(0, begin, end, 0, line_width_);
    std::unique_ptr<Built> built = LayOut(*shapers_[0], flat, piece);
    piece.bytes =
        kHeldPerPiece + (piece.end - piece.begin) * kHeldPerTextByte + built->picture_bytes;
    const bool keep = Keep(piece.bytes);
    if (!AddPiece(std::move(piece), std::move(built), keep, on_line)) return false;
    begin = end;
  } while (begin < size);
  return true;
}

bool Layout::AddPiece(Piece piece, std::unique_ptr<Built> built, bool keep,
                      const std::function<bool(size_t, const Line&)>& on_line) {
  piece.first_line = line_count_;
  piece.line_count = built->geometry.size();
  if (pieced_) {
    line_width_ = built->end_offset;
    ascent_ = std::max(ascent_, built->ascent);
    descent_ = std::max(descent_, built->descent);
  } else {
    const Line& last = built->geometry.back();
    cursor_ = bottom_ = last.exact_bottom;
  }
  if (line_count_ == 0) first_ = built->geometry.front();
  const std::vector<Line>& lines = built->geometry;  // the Built stays where it is
  pieces_.push_back(std::move(piece));
  std::unique_ptr<Built> dropped;
  (keep ? pieces_.back().built : dropped) = std::move(built);
  for (const Line& l : lines) {
    if (!on_line(line_count_++, l)) return false;
  }
  return true;
}

double Layout::Width() const {
  if (pieced_) return line_width_ / double(PANGO_SCALE);
  return line_count_ > 0 ? first_.width : 0;
}

double Layout::LineHeight() const {
  if (pieced_) return (ascent_ + descent_) / double(PANGO_SCALE);
  return line_count_ > 0 ? first_.height : 0;
}

size_t Layout::PieceOf(size_t line) const {
  auto after = std::partition_point(pieces_.begin(), pieces_.end(),
                                    [&](const Piece& p) { return p.first_line <= line; });
  return static_cast<size_t>(after - pieces_.begin()) - 1;
}

Layout::Built& Layout::Ensure(size_t index) {
  Piece& piece = pieces_[index];
  if (piece.built == nullptr) {
    Shaper& shaper = *shapers_[0];
    std::unique_ptr<Built> built =
        piece.row >= 0 ? LayOutRow(shaper, static_cast<size_t>(piece.row), piece.top)
                       : LayOut(shaper, FlatOf(shaper, piece.paragraph), piece);
    built->lines.resize(piece.line_count);
    built->geometry.resize(piece.line_count);
    kept_bytes_ += piece.bytes;
    piece.built = std::move(built);
  }
  return *piece.built;
}

const Line& Layout::line(size_t i) {
  const size_t k = PieceOf(i);
  return Ensure(k).geometry[i - pieces_[k].first_line];
}

void Layout::Draw(cairo_t* cr, size_t first, size_t last, double dx, double dy, Rgb automatic) {
  Shaper& shaper = *shapers_[0];
  // Shading first, so that no band covers the ink of the line above reaching into it.
  for (size_t i = first; i < last && i < line_count_ && !one_line_; ++i) {
    const size_t k = PieceOf(i);
    DrawShading(cr, pieces_[k], Ensure(k).geometry[i - pieces_[k].first_line], dx, dy);
  }
  for (size_t i = first; i < last && i < line_count_; ++i) {
    const size_t k = PieceOf(i);
    const Built& built = Ensure(k);
    const size_t j = i - pieces_[k].first_line;
    const Line& l = built.geometry[j];
    if (built.row != nullptr) {  // the row's slices on this page, drawn together
      const size_t end = std::min(last, pieces_[k].first_line + pieces_[k].line_count);
      DrawRow(shaper, cr, built, l.top,
              built.geometry[end - 1 - pieces_[k].first_line].top +
                  built.geometry[end - 1 - pieces_[k].first_line].height,
              dx, dy, automatic);
      i = end - 1;
      continue;
    }
    // The pieces of one line share its baseline.
    const double baseline = pieced_ ? ascent_ / double(PANGO_SCALE) : l.baseline;
    SetSource(cr, automatic);
    // Whole pixels: pictures stay sharp and glyphs render alike on every page. The pieces of a
    // line keep their exact places along it, as the glyphs within one piece do.
    const double x = std::round(dx + l.x) + l.offset, y = std::round(dy + baseline);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout_line(cr, built.lines[j]);
    if (!(one_line_ ? line_format_ : doc_.paragraphs[pieces_[k].paragraph].format).tabs.empty())
      DrawTabs(shaper, cr, pieces_[k], built.lines[j], l, x, y, dx, dy, automatic);
  }
}

// Draws the part of a row from `from` to `to` (document pixels): its grid, and the lines of its
// cells, each kept within its cell.
void Layout::DrawRow(Shaper& shaper, cairo_t* cr, const Built& built, double from, double to,
                     double dx, double dy, Rgb automatic) const {
  const Row& row = *built.row;
  const double top = row.top / double(kUnitsPerPixel);
  const double height = row.height / double(kUnitsPerPixel);
  const double y0 = std::round(dy + from), y1 = std::round(dy + to);
  if (y1 <= y0) return;
  constexpr double kFar = 1 << 22;
  cairo_save(cr);
  cairo_rectangle(cr, -kFar, y0, 2 * kFar, y1 - y0);
  cairo_clip(cr);
  DrawCellGrid(cr, row.grid, dx, dy + top, height, automatic);
  for (size_t b = 0; b < row.cells.size(); ++b) {
    if (row.cells[b].empty()) continue;
    const CellBox& box = row.grid.boxes[b];
    cairo_save(cr);
    const double x0 = std::round(dx + box.left), x1 = std::round(dx + box.right);
    cairo_rectangle(cr, x0, std::round(dy + top), x1 - x0,
                    std::round(dy + top + height) - std::round(dy + top));
    cairo_clip(cr);
    const double cx = dx + box.text_left, cy = dy + top + row.shift[b] / double(kUnitsPerPixel);
    // Text of automatic colour contrasts with the cell's own shading.
    const Rgb ink = box.shading ? ContrastingColour(*box.shading) : automatic;
    for (const Piece& piece : row.cells[b]) {
      const Built& cell = *piece.built;
      for (size_t j = 0; j < cell.geometry.size(); ++j) {
        const Line& l = cell.geometry[j];
        if (cy + l.top >= y1 || cy + l.top + l.height <= y0) continue;
        SetSource(cr, ink);
        const double x = std::round(cx + l.x), y = std::round(cy + l.baseline);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout_line(cr, cell.lines[j]);
        if (!doc_.paragraphs[piece.paragraph].format.tabs.empty())
          DrawTabs(shaper, cr, piece, cell.lines[j], l, x, y, cx, cy, ink);
      }
    }
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

// A shaded paragraph's band: each of its lines, from its leftmost indent to its right indent,
// in whole pixels so that the lines' bands meet without a seam.
void Layout::DrawShading(cairo_t* cr, const Piece& piece, const Line& l, double dx,
                         double dy) const {
  const ParaFormat& pf = doc_.paragraphs[piece.paragraph].format;
  if (!pf.shading) return;
  const double left =
      std::round(dx + std::min(pf.left_indent, pf.left_indent + pf.first_indent) / kTwipsPerPixel);
  const double right = std::round(dx + width_ - pf.right_indent / kTwipsPerPixel);
  const double top = std::round(dy + l.top), bottom = std::round(dy + l.top + l.height);
  if (right <= left || bottom <= top) return;
  SetSource(cr, *pf.shading);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
}

// Leaders fill the gap each tab leaves up to the text after it; bar stops are drawn down every
// line of their paragraph. The line's text was drawn from (origin, baseline).
void Layout::DrawTabs(Shaper& shaper, cairo_t* cr, const Piece& piece, PangoLayoutLine* line,
                      const Line& l, double origin, double baseline, double dx, double dy,
                      Rgb automatic) const {
  const Flat& flat = FlatOf(shaper, piece.paragraph);
  const ParaFormat& pf = *flat.format;
  SetSource(cr, flat.end_format->colour.value_or(automatic));
  for (const TabStop& t : pf.tabs) {
    if (t.kind != TabKind::kBar) continue;
    const double x = std::round(dx + t.position / kTwipsPerPixel);
    const double top = std::round(dy + l.top), bottom = std::round(dy + l.top + l.height);
    cairo_rectangle(cr, x, top, 1, bottom - top);
  }
  cairo_fill(cr);
  const double along = l.x + l.offset;  // the line's left end from the margin
  const char* text = flat.text.data() + piece.begin;
  for (int i = line->start_index; i < line->start_index + line->length; ++i) {
    if (text[i] != '\t') continue;
    int x0 = 0, x1 = 0;
    pango_layout_line_index_to_x(line, i, FALSE, &x0);
    pango_layout_line_index_to_x(line, i, TRUE, &x1);
    if (x1 < x0) std::swap(x0, x1);
    const TabStop* stop = StopAfter(pf, along + x0 / double(PANGO_SCALE));
    if (stop == nullptr || stop->leader == TabLeader::kNone) continue;
    const size_t at = piece.begin + static_cast<size_t>(i);
    const Span& span = *std::partition_point(flat.spans.begin(), flat.spans.end(),
                                             [&](const Span& s) { return s.end <= at; });
    SetSource(cr, span.format->colour.value_or(automatic));
    DrawLeader(cr, stop->leader, origin + x0 / double(PANGO_SCALE),
               origin + x1 / double(PANGO_SCALE), baseline, PixelSize(*span.format));
  }
}

void Layout::Release(size_t before) {
  while (released_ < pieces_.size() &&
         pieces_[released_].first_line + pieces_[released_].line_count <= before) {
    Piece& piece = pieces_[released_++];
    if (piece.built == nullptr) continue;
    kept_bytes_ -= piece.bytes;
    piece.built.reset();
  }
}

}  // namespace tessel
