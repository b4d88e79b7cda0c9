#include "solvane/composition/dynamic_page_picture.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <glib.h>

#include "solvane/composition/image_prep.h"
#include "solvane/composition/vips_api.h"

namespace solvane::composition {

namespace {

// libvips through its table; every drawing that uses it has started it first.
const VipsApi& V() { return *Vips(); }

// Record layout: nine bytes every page starts with, then per kind.
constexpr size_t kPictureLengthAt = 17, kPictureAt = 21;
constexpr size_t kBackgroundAt = 10, kTextLengthAt = 15, kTextAt = 19;

// A font name longer than any face's is cut here.
constexpr size_t kMaxFontUnits = 256;
// The em drawn for a size of 0 or less, and the largest drawn: a larger one only makes the
// layout bigger than any area shows.
constexpr int kDefaultTextPixels = 16;
constexpr int kMaxTextPixels = 1024;
// Never more text than this goes into one layout, however large the area.
constexpr size_t kMaxDrawnUnits = size_t{1} << 16;
constexpr const char* kDefaultFace = "DejaVu Sans";

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks the encoded text; every read is checked against its end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  bool Next(char c) const { return !AtEnd() && bytes_[at_] == static_cast<uint8_t>(c); }
  bool Take(std::string_view text) {
    if (bytes_.size() - at_ < text.size() ||
        std::memcmp(bytes_.data() + at_, text.data(), text.size()) != 0) {
      return false;
    }
    at_ += text.size();
    return true;
  }
  bool Hex(int digits, uint32_t* value) {
    if (bytes_.size() - at_ < static_cast<size_t>(digits)) return false;
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
      const int d = HexDigit(bytes_[at_ + static_cast<size_t>(i)]);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    at_ += static_cast<size_t>(digits);
    *value = v;
    return true;
  }
  // "0x" and four hex digits.
  bool Unit(char16_t* unit) {
    uint32_t v = 0;
    const size_t start = at_;
    if (!Take("0x") || !Hex(4, &v)) {
      at_ = start;
      return false;
    }
    *unit = static_cast<char16_t>(v);
    return true;
  }
  bool Decimal(int32_t* value) {
    const bool negative = Take("-");
    int64_t v = 0;
    int digits = 0;
    while (!AtEnd() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      v = v * 10 + (bytes_[at_++] - '0');
      if (++digits > 10) return false;
    }
    if (negative) v = -v;
    if (digits == 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-8 that Pango's markup parser takes: a lone surrogate or a non-character becomes U+FFFD,
// and control characters other than line feed and tab are left out.
std::string DrawableUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if ((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c < 0xA0)) continue;
    if (c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    AppendUtf8(c, &out);
  }
  return out;
}

std::string Escaped(const std::string& text) {
  gchar* escaped = V().g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  V().g_free(escaped);
  return out;
}

// Owns one image reference.
struct VipsRef {
  VipsImage* image = nullptr;
  VipsRef() = default;
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  ~VipsRef() {
    if (image != nullptr) V().g_object_unref(image);
  }
};

void Blank(int width, int height, uint32_t bgr, ScreenImage* page) {
  page->width = width;
  page->height = height;
  page->rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (size_t i = 0; i < page->rgb.size(); i += 3) {
    page->rgb[i] = static_cast<uint8_t>(bgr);
    page->rgb[i + 1] = static_cast<uint8_t>(bgr >> 8);
    page->rgb[i + 2] = static_cast<uint8_t>(bgr >> 16);
  }
}

// The text's ink as a coverage mask placed at the layout's origin; false when it drew none.
bool DrawInk(const std::string& markup, int pixels, int width, uint32_t colour, ScreenImage* page) {
  const std::string font = std::string(kDefaultFace) + " " + std::to_string(pixels);
  VipsRef mask;
  // At 72 dpi a point is a pixel.
  if (V().vips_text(&mask.image, markup.c_str(), "font", font.c_str(), "width", width, "dpi", 72,
                nullptr) != 0) {
    V().vips_error_clear();
    return false;
  }
  VipsRef band;
  if (V().vips_extract_band(mask.image, &band.image, 0, nullptr) != 0) {
    V().vips_error_clear();
    return false;
  }
  size_t size = 0;
  void* memory = V().vips_image_write_to_memory(band.image, &size);
  if (memory == nullptr) {
    V().vips_error_clear();
    return false;
  }
  const int mw = V().vips_image_get_width(band.image), mh = V().vips_image_get_height(band.image);
  const int ox = mask.image->Xoffset, oy = mask.image->Yoffset;  // the ink from the origin
  const auto* coverage = static_cast<const uint8_t*>(memory);
  const unsigned ink[3] = {colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF};
  for (int my = 0; my < mh && static_cast<size_t>(my + 1) * static_cast<size_t>(mw) <= size; ++my) {
    const int y = oy + my;
    if (y < 0 || y >= page->height) continue;
    for (int mx = 0; mx < mw; ++mx) {
      const int x = ox + mx;
      if (x < 0 || x >= page->width) continue;
      const unsigned a =
          coverage[static_cast<size_t>(my) * static_cast<size_t>(mw) + static_cast<size_t>(mx)];
      uint8_t* out =
          page->rgb.data() +
          (static_cast<size_t>(y) * static_cast<size_t>(page->width) + static_cast<size_t>(x)) * 3;
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<uint8_t>((ink[c] * a + out[c] * (255 - a) + 127) / 255);
      }
    }
  }
  V().g_free(memory);
  return true;
}

PageFault DrawTextPage(std::span<const uint8_t> record, int width, int height, ScreenImage* page,
                       std::string* error) {
  if (record.size() < kTextAt || record.size() - kTextAt < Le32(record, kTextLengthAt)) {
    *error = "a text page cut short";
    return PageFault::kDamaged;
  }
  TextPage text;
  const std::span<const uint8_t> encoded = record.subspan(kTextAt, Le32(record, kTextLengthAt));
  if (const TextFault fault = DecodeText(encoded, &text, kMaxDrawnUnits);
      fault != TextFault::kNone) {
    *error = std::string("text page: ") + TextFaultName(fault);
    return PageFault::kDamaged;
  }
  const int pixels = text.size < 1 ? kDefaultTextPixels : std::min(text.size, kMaxTextPixels);
  // Only the text that can show, taking a glyph as at least an eighth of an em wide and a line
  // as at least half an em high: Pango lays out whatever it is given, shown or not.
  const size_t lines = static_cast<size_t>(height / std::max(1, pixels / 2) + 1);
  const size_t per_line = static_cast<size_t>(width / std::max(1, pixels / 8) + 1);
  std::u16string shown = text.text.substr(0, lines * per_line);
  for (size_t at = 0, breaks = 0; at < shown.size(); ++at) {
    if (shown[at] == u'\n' && ++breaks == lines) {
      shown.resize(at);
      break;
    }
  }

  Blank(width, height, Le32(record, kBackgroundAt), page);
  std::string family = DrawableUtf8(std::u16string_view(text.font).substr(0, kMaxFontUnits));
  // A comma would make the name a list of faces; no face's name has one.
  family.erase(std::remove(family.begin(), family.end(), ','), family.end());
  const std::string open = family.empty() ? "" : "<span font_family=\"" + Escaped(family) + "\">";
  const std::string close = family.empty() ? "" : "</span>";
  // A layout taller than Cairo draws is tried again with the first half of its text: only the
  // top of it shows anyway. Text with no ink leaves the background.
  while (!shown.empty()) {
    const std::string body = DrawableUtf8(shown);
    if (body.find_first_not_of(" \t\n") == std::string::npos) break;
    if (DrawInk(open + Escaped(body) + close, pixels, width, text.colour, page)) break;
    shown.resize(shown.size() / 2);
  }
  return PageFault::kNone;
}

bool IsPageFormat(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  static constexpr uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  return (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') ||
         (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0) ||
         (b.size() >= sizeof kJpeg && std::memcmp(b.data(), kJpeg, sizeof kJpeg) == 0);
}

PageFault DrawPicturePage(std::span<const uint8_t> record, int width, int height, ScreenImage* page,
                          std::string* error) {
  if (record.size() < kPictureAt || record.size() - kPictureAt < Le32(record, kPictureLengthAt)) {
    *error = "a picture page cut short";
    return PageFault::kDamaged;
  }
  const std::span<const uint8_t> bytes = record.subspan(kPictureAt, Le32(record, kPictureLengthAt));
  Picture picture;
  // Only the formats a page carries: a card decodes no other, and libvips's other loaders
  // are not for bytes from outside.
  if (!IsPageFormat(bytes) ||
      !DecodePicture({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &picture)) {
    *error = "a picture page of no picture a card reads";
    return PageFault::kDamaged;
  }
  VipsRef image, flat, resized, cast, exact;
  image.image =
      V().vips_image_new_from_memory(picture.pixels.data(), picture.pixels.size(), picture.width,
                                 picture.height, picture.bands, VIPS_FORMAT_UCHAR);
  VipsImage* at = image.image;
  bool ok = at != nullptr;
  // Transparent parts show the black of an unlit screen.
  if (ok && picture.bands == 4) {
    ok = V().vips_flatten(at, &flat.image, nullptr) == 0;
    at = flat.image;
  }
  if (ok && (picture.width != width || picture.height != height)) {
    ok = V().vips_resize(at, &resized.image, static_cast<double>(width) / picture.width, "vscale",
                     static_cast<double>(height) / picture.height, "kernel", VIPS_KERNEL_CUBIC,
                     nullptr) == 0;
    at = resized.image;
  }
  ok = ok && V().vips_cast_uchar(at, &cast.image, nullptr) == 0;
  // Rounding in the resize may leave a pixel more or less: the edge is repeated or cut.
  ok = ok && V().vips_embed(cast.image, &exact.image, 0, 0, width, height, "extend", VIPS_EXTEND_COPY,
                        nullptr) == 0;
  size_t size = 0;
  void* memory = ok ? V().vips_image_write_to_memory(exact.image, &size) : nullptr;
  if (memory == nullptr || size != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    V().g_free(memory);
    *error = std::string("cannot draw the picture page: ") + V().vips_error_buffer();
    V().vips_error_clear();
    return PageFault::kNotDrawn;
  }
  page->width = width;
  page->height = height;
  page->rgb.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
  V().g_free(memory);
  return PageFault::kNone;
}

}  // namespace

const char* TextFaultName(TextFault fault) {
  switch (fault) {
    case TextFault::kNone:
      return "none";
    case TextFault::kHeader:
      return "no style header";
    case TextFault::kFont:
      return "malformed font name";
    case TextFault::kSize:
      return "malformed size";
    case TextFault::kColour:
      return "malformed colour";
    case TextFault::kFlags:
      return "malformed style flags";
    case TextFault::kCharacter:
      return "malformed character";
    case TextFault::kStrayZero:
      return "zero byte inside the text";
  }
  return "?";
}

TextFault DecodeText(std::span<const uint8_t> encoded, TextPage* page, size_t keep_units) {
  *page = TextPage();
  // The zero byte in place of the last separator ends the text; no other may appear.
  if (!encoded.empty() && encoded.back() == 0) encoded = encoded.first(encoded.size() - 1);
  if (!encoded.empty() && std::memchr(encoded.data(), 0, encoded.size()) != nullptr) {
    return TextFault::kStrayZero;
  }
  Cursor in(encoded);
  if (!in.Take("{F,")) return TextFault::kHeader;
  if (!in.Next(',')) {
    for (;;) {
      char16_t unit = 0;
      if (!in.Unit(&unit)) return TextFault::kFont;
      if (page->font.size() < kMaxFontUnits) page->font.push_back(unit);
      if (in.Next(',')) break;
      if (!in.Take("/")) return TextFault::kFont;
    }
  }
  in.Take(",");
  if (!in.Decimal(&page->size) || !in.Take(",")) return TextFault::kSize;
  uint32_t rrggbb = 0;
  if (!in.Hex(6, &rrggbb)) return TextFault::kColour;
  page->colour = (rrggbb >> 16 & 0xFF) | (rrggbb & 0xFF00) | (rrggbb & 0xFF) << 16;
  for (bool& flag : page->flags) {
    if (in.Take(",T")) {
      flag = true;
    } else if (!in.Take(",F")) {
      return TextFault::kFlags;
    }
  }
  if (!in.Take("}")) return TextFault::kHeader;
  if (in.AtEnd()) return TextFault::kNone;
  if (!in.Take(",")) return TextFault::kCharacter;
  auto keep = [&](char16_t unit) {
    if (page->text.size() < keep_units) {
      page->text.push_back(unit);
    } else {
      page->cut = true;
    }
  };
  // Each unit is followed by "/", each line break by ","; the last of them may be missing.
  while (!in.AtEnd()) {
    char16_t unit = 0;
    if (in.Take(",{n}")) {
      keep(u'\n');
      if (!in.AtEnd() && !in.Take(",")) return TextFault::kCharacter;
    } else if (in.Unit(&unit)) {
      keep(unit);
      if (!in.AtEnd() && !in.Take("/")) return TextFault::kCharacter;
    } else {
      return TextFault::kCharacter;
    }
  }
  return TextFault::kNone;
}

PageFault DrawDynamicPage(uint8_t kind, std::span<const uint8_t> record, int width, int height,
                          ScreenImage* page, std::string* error) {
  if (width < 1 || height < 1 || width > kMaxScreenSide || height > kMaxScreenSide) {
    *error = "an area of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return PageFault::kBadSize;
  }
  if (kind > 3) {
    *error = "pages of kind " + std::to_string(kind);
    return PageFault::kBadKind;
  }
  if (!StartImaging()) {
    *error = "libvips could not start";
    return PageFault::kNotDrawn;
  }
  switch (kind) {
    case 0:
      return DrawPicturePage(record, width, height, page, error);
    case 1:
      return DrawTextPage(record, width, height, page, error);
    default:
      Blank(width, height, 0, page);
      DrawLabelledFrame(0, 0, width, height, kind == 2 ? "linked picture" : "linked text", page);
      return PageFault::kNone;
  }
}

void PasteScreen(const ScreenImage& picture, int x, int y, ScreenImage* screen) {
  const int from_x = std::max(0, -x), to_x = std::min(picture.width, screen->width - x);
  if (from_x >= to_x) return;
  for (int row = std::max(0, -y); row < picture.height && y + row < screen->height; ++row) {
    const uint8_t* in =
        picture.rgb.data() + (static_cast<size_t>(row) * static_cast<size_t>(picture.width) +
                              static_cast<size_t>(from_x)) *
                                 3;
    uint8_t* out =
        screen->rgb.data() + (static_cast<size_t>(y + row) * static_cast<size_t>(screen->width) +
                              static_cast<size_t>(x + from_x)) *
                                 3;
    std::memcpy(out, in, static_cast<size_t>(to_x - from_x) * 3);
  }
}

}  // namespace solvane::composition
