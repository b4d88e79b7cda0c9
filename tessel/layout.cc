#include "tessel/layout.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glib.h>
#include <pango/pangocairo.h>

#include "tessel/fonts.h"
#include "tessel/pictures.h"

namespace tessel {
namespace {

constexpr double kTwipsPerPixel = 15;  // 1440 twips an inch at 96 pixels an inch
constexpr const char kObjectReplacement[] = "\xEF\xBF\xBC";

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

}  // namespace

Rgb ContrastingColour(Rgb b) {
  const int luma = (299 * (b >> 16 & 0xFF) + 587 * (b >> 8 & 0xFF) + 114 * (b & 0xFF)) / 1000;
  return luma < 128 ? 0xFFFFFF : 0x000000;
}

Layout::Layout(const Document& doc, int width, bool one_line)
    : context_(pango_font_map_create_context(SharedFontMap())) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_shape_renderer(context_, DrawPicture, nullptr, nullptr);

  if (!one_line) {
    for (const Paragraph& p : doc.paragraphs) AddParagraph(p, width, false);
    return;
  }
  // One line: the paragraphs follow one another, a space between non-empty ones.
  Paragraph line;
  for (const Paragraph& p : doc.paragraphs) {
    if (p.items.empty()) continue;
    if (!line.items.empty()) line.items.push_back(Item{p.items.front().format, " ", {}});
    for (const Item& item : p.items) line.items.push_back(item);
    if (line.items.size() == p.items.size()) line.end_format = p.end_format;
  }
  if (!line.items.empty()) AddParagraph(line, -1, true);
}

Layout::~Layout() {
  for (PangoLayout* l : layouts_) g_object_unref(l);
  for (cairo_surface_t* s : pictures_) cairo_surface_destroy(s);
  g_object_unref(context_);
}

void Layout::AddParagraph(const Paragraph& p, int width, bool one_line) {
  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const Item& item : p.items) {
    const size_t start = text.size();
    if (item.picture) {
      cairo_surface_t* surface = DecodePicture(*item.picture);
      int w = item.picture->width, h = item.picture->height;
      if (surface != nullptr) {
        pictures_.push_back(surface);
        if (w <= 0) w = cairo_image_surface_get_width(surface);
        if (h <= 0) h = cairo_image_surface_get_height(surface);
      }
      if (w <= 0 || h <= 0) continue;
      text += kObjectReplacement;
      PangoRectangle box{0, -h * PANGO_SCALE, w * PANGO_SCALE, h * PANGO_SCALE};
      Insert(attrs, pango_attr_shape_new_with_data(&box, &box, surface, nullptr, nullptr), start,
             text.size());
      has_items_ = true;
      continue;
    }
    gchar* valid = g_utf8_make_valid(item.text.data(), static_cast<gssize>(item.text.size()));
    std::string piece = valid;
    g_free(valid);
    if (one_line) std::replace(piece.begin(), piece.end(), '\n', ' ');
    if (piece.empty()) continue;
    has_items_ = true;
    text += piece;
    const size_t end = text.size();
    const CharFormat& f = item.format;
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
    if (f.script != Script::kNormal) {
      const double rise = f.half_points * 2 / 3.0 / 3 * (f.script == Script::kSuper ? 1 : -1);
      Insert(attrs, pango_attr_rise_new(static_cast<int>(rise * PANGO_SCALE)), start, end);
    }
  }

  PangoLayout* layout = pango_layout_new(context_);
  layouts_.push_back(layout);
  PangoFontDescription* d = Describe(p.end_format);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  const ParaFormat& pf = p.format;
  double left = 0;
  if (!one_line) {
    left = pf.left_indent / kTwipsPerPixel;
    const double wrap = std::max(1.0, width - left - pf.right_indent / kTwipsPerPixel);
    pango_layout_set_width(layout, static_cast<int>(wrap * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout,
                            static_cast<int>(pf.first_indent / kTwipsPerPixel * PANGO_SCALE));
    pango_layout_set_alignment(layout, pf.align == Align::kCentre  ? PANGO_ALIGN_CENTER
                                       : pf.align == Align::kRight ? PANGO_ALIGN_RIGHT
                                                                   : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout, pf.align == Align::kJustify);
    cursor_ += pf.space_before / kTwipsPerPixel;
  }

  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    const double natural = logical.height / double(PANGO_SCALE);
    const double ascent = (pango_layout_iter_get_baseline(it) - logical.y) / double(PANGO_SCALE);
    double height = natural;
    if (!one_line && pf.line_spacing != 0) {
      const double sl = pf.line_spacing / kTwipsPerPixel;
      if (pf.line_multiple && pf.line_spacing > 0) {
        height = natural * pf.line_spacing / 240.0;
      } else if (pf.line_spacing < 0) {
        height = -sl;
      } else {
        height = std::max(natural, sl);
      }
    }
    lines_.push_back(Line{pango_layout_iter_get_line_readonly(it),
                          left + logical.x / double(PANGO_SCALE), cursor_, height, cursor_ + ascent,
                          logical.width / double(PANGO_SCALE)});
    cursor_ += height;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  if (!one_line) cursor_ += pf.space_after / kTwipsPerPixel;
}

void Layout::Draw(cairo_t* cr, size_t first, size_t last, double dx, double dy,
                  Rgb automatic) const {
  for (size_t i = first; i < last && i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    SetSource(cr, automatic);
    // Whole pixels: pictures stay sharp and glyphs render alike on every page.
    cairo_move_to(cr, std::round(dx + l.x), std::round(dy + l.baseline));
    pango_cairo_show_layout_line(cr, l.line);
  }
}

}  // namespace tessel
