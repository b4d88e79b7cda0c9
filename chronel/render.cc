// Drawing a face with Cairo and Pango, and writing its matrix file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "chronel/face.h"
#include "chronel/files.h"

namespace chronel {

namespace {

// One deleter serves four types by overload, because each has its own release call: the layout is
// a GObject and is unreferenced, the font description is freed.
struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
  void operator()(PangoLayout* l) const { g_object_unref(l); }
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
template <class T>
using Owned = std::unique_ptr<T, CairoDeleter>;

// Takes 0xRRGGBB and ignores the top byte: 0xFF8000 becomes 1.0, 0.502, 0.
void SetRgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

// Draws `item` centred in its box at the largest whole pixel size that fits, and records it.
void DrawText(cairo_t* cr, const std::string& family, TextItem& item) {
  if (item.box.w <= 0 || item.box.h <= 0 || item.text.empty()) return;
  Owned<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_layout_set_text(layout.get(), item.text.c_str(), -1);
  const std::string families = family + ",WenQuanYi Zen Hei,DejaVu Sans,sans-serif";
  int px = std::max(1, item.box.h * 4 / 5);
  int width = 0, height = 0;
  // Shrinks by about a tenth per try: a box 32 high starts at 25, then 22, 19, 17. At 1 pixel the
  // size is accepted even if the text still overflows, so the loop ends.
  for (;; px = px > 8 ? px * 9 / 10 : px - 1) {
    Owned<PangoFontDescription> font(pango_font_description_from_string(""));
    pango_font_description_set_family(font.get(), families.c_str());
    pango_font_description_set_absolute_size(font.get(), px * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    if (px <= 1 || (width <= item.box.w && height <= item.box.h)) break;
  }
  // MatrixText prints this size, so a face has to be drawn before its matrix text is made. An item
  // skipped above keeps the value it had.
  item.font_px = px;
  cairo_save(cr);
  // The clip cuts off text that overflows even at the smallest size; the save and restore around
  // it keep it from affecting later items.
  cairo_rectangle(cr, item.box.x, item.box.y, item.box.w, item.box.h);
  cairo_clip(cr);
  SetRgb(cr, item.rgb);
  cairo_move_to(cr, item.box.x + (item.box.w - width) / 2.0,
                item.box.y + (item.box.h - height) / 2.0);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

// The hands stand at 10:10:30, the usual pose that shows all three apart.
double HandAngle(const Hand& hand) {
  // Fractions of a full turn: the hour hand is at 0.847 (305 degrees), the minute hand at 0.175
  // (63 degrees). A hand with any other name gets the seconds position, 0.5.
  const double turns = std::string_view(hand.name) == "hour"     ? (10 + 10 / 60.0) / 12
                       : std::string_view(hand.name) == "minute" ? 10.5 / 60
                                                                 : 30 / 60.0;
  // Cairo measures angles from three o'clock, clockwise on a surface whose y grows downwards, so a
  // quarter turn is taken off to start at twelve.
  return turns * 2 * std::numbers::pi - std::numbers::pi / 2;
}

void DrawDial(cairo_t* cr, const Dial& dial) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, std::max(1.0, dial.radius / 40));
  cairo_arc(cr, dial.cx, dial.cy, dial.radius, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
  for (int i = 0; i < 12; ++i) {
    const double a = i * std::numbers::pi / 6;
    // Every third mark (3, 6, 9 and 12 o'clock) is twice as long, a fifth of the radius instead of
    // a tenth.
    const double inner = dial.radius * (i % 3 == 0 ? 0.8 : 0.9);
    cairo_move_to(cr, dial.cx + inner * std::cos(a), dial.cy + inner * std::sin(a));
    cairo_line_to(cr, dial.cx + dial.radius * std::cos(a), dial.cy + dial.radius * std::sin(a));
  }
  cairo_stroke(cr);
  // Set after the marks are stroked, so only the hands get round ends.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const Hand& hand : dial.hands) {
    const double a = HandAngle(hand);
    SetRgb(cr, hand.rgb);
    cairo_set_line_width(cr, hand.width);
    cairo_move_to(cr, dial.cx, dial.cy);
    // A hand's length is a fraction of the radius, while its width is in pixels. Later hands cover
    // earlier ones.
    cairo_line_to(cr, dial.cx + hand.length * dial.radius * std::cos(a),
                  dial.cy + hand.length * dial.radius * std::sin(a));
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// Cairo delivers the PNG in pieces, in order; the closure is the string that collects them.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The face as PNG bytes; empty when Cairo fails.
std::string DrawPng(Face& face) {
  Owned<cairo_surface_t> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, face.width, face.height));
  // Cairo returns an error surface rather than null, for example for a negative size, so the
  // status has to be checked.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  Owned<cairo_t> cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  cairo_paint(cr.get());
  if (face.dial.shown) DrawDial(cr.get(), face.dial);
  // Texts go on after the dial and so lie over it. The loop needs a mutable reference because
  // DrawText stores the chosen size in the item.
  for (TextItem& item : face.texts) DrawText(cr.get(), face.font, item);
  cairo_surface_flush(surface.get());
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), AppendPng, &png) != CAIRO_STATUS_SUCCESS) {
    return {};
  }
  return png;
}

std::string Hex(uint32_t rgb) {
  char text[8];
  // The mask limits the output to six digits, which with the terminator fit the buffer; a set top
  // byte would otherwise lengthen the number and get it cut.
  std::snprintf(text, sizeof text, "%06x", rgb & 0xFFFFFF);
  return text;
}

// Line breaks and tabs would split a matrix line; a sample or text never needs them.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

}  // namespace

std::string MatrixText(const Face& face) {
  std::ostringstream out;
  out << "chronel-matrix 1\n";
  out << "face " << face.kind << ' ' << face.width << ' ' << face.height << '\n';
  for (const TextItem& item : face.texts) {
    // The "-" keeps the column count the same for items without a field. The text comes last
    // because it may contain spaces, as in "text - 0 0 64 16 12 ffff00 Open now".
    out << (item.field.empty() ? "text " : "field ") << (item.field.empty() ? "-" : item.field)
        << ' ' << item.box.x << ' ' << item.box.y << ' ' << item.box.w << ' ' << item.box.h << ' '
        << item.font_px << ' ' << Hex(item.rgb) << ' ' << OneLine(item.text) << '\n';
  }
  if (face.dial.shown) {
    out << "dial " << face.dial.cx << ' ' << face.dial.cy << ' ' << face.dial.radius << '\n';
    for (const Hand& hand : face.dial.hands) {
      out << "hand " << hand.name << ' ' << hand.length << ' ' << hand.width << ' ' << Hex(hand.rgb)
          << '\n';
    }
  }
  return out.str();
}

// Succeeds only when both files are written. Equal paths are refused because the matrix would
// overwrite the picture.
bool WriteFace(Face& face, const std::string& picture_path, const std::string& matrix_path) {
  if (picture_path.empty() || matrix_path.empty() || picture_path == matrix_path) return false;
  // Drawing comes first because it fills in the font sizes that MatrixText reads below.
  const std::string png = DrawPng(face);
  if (png.empty()) return false;
  if (!WriteWholeFile(picture_path, png)) return false;
  if (!WriteWholeFile(matrix_path, MatrixText(face))) {
    // A picture without its matrix file is not left behind.
    RemoveFile(picture_path);
    return false;
  }
  return true;
}

}  // namespace chronel
