// The document model the RTF and plain-text readers produce and every layout consumes:
// paragraphs of styled text runs and inline pictures, table rows over runs of those paragraphs,
// plus the few page-wide settings.
#ifndef TESSEL_DOCUMENT_H_
#define TESSEL_DOCUMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel/table.h"

namespace tessel {

enum class Script { kNormal, kSuper, kSub };
enum class Align { kLeft, kCentre, kRight, kJustify };
// The vertical placement of a page's content: the values are those the layouts switch on.
enum class VerticalAlign { kCentre = 0, kTop = 1, kBottom = 2 };
enum class PictureKind { kPng, kJpeg };

// The largest side a picture is drawn at, in pixels.
inline constexpr int kMaxPictureSide = 32767;

struct CharFormat {
  std::string font;      // family name as the document spells it, UTF-8; "" = default face
  int half_points = 24;  // \fs: 12 pt
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  Script script = Script::kNormal;
  int rise = 0;  // \up, \dn: half-points above the baseline, below when negative
  std::optional<Rgb> colour;      // none: automatic, contrasting with the page background
  std::optional<Rgb> background;  // none: transparent
  bool operator==(const CharFormat&) const = default;
};

struct Picture {
  PictureKind kind = PictureKind::kPng;
  std::string data;  // the encoded file
  int width = 0;     // drawn size in pixels; 0 = the image's own size, up to kMaxPictureSide
  int height = 0;
};

// A text run (UTF-8, may hold '\t' and '\n' for a line break) or one inline picture.
struct Item {
  CharFormat format;
  std::string text;
  std::optional<Picture> picture;
};

enum class TabKind { kLeft, kRight, kCentre, kDecimal, kBar };
// What fills the gap a tab leaves: dots, hyphens, an underline, a thick line, a double line.
enum class TabLeader { kNone, kDots, kHyphens, kUnderline, kThick, kDouble };

struct TabStop {
  int position = 0;  // twips from the left margin
  TabKind kind = TabKind::kLeft;
  TabLeader leader = TabLeader::kNone;
  bool operator==(const TabStop&) const = default;
};

struct ParaFormat {
  Align align = Align::kLeft;
  int left_indent = 0;  // twips, like every length below
  int right_indent = 0;
  int first_indent = 0;
  int space_before = 0;
  int space_after = 0;
  int line_spacing = 0;  // \sl: 0 single, > 0 at least, < 0 exactly; with \slmult1 a 240ths factor
  bool line_multiple = false;
  std::vector<TabStop> tabs = {};  // by position
  std::optional<Rgb> shading = {};  // \cbpat: fills the paragraph's band; none: clear
  bool operator==(const ParaFormat&) const = default;
};

struct Paragraph {
  ParaFormat format;
  CharFormat end_format;  // the format at the paragraph mark: sizes an empty paragraph
  std::vector<Item> items;
  int row = -1;  // in a table cell: the index of its row in Document::rows
};

struct Document {
  std::vector<Paragraph> paragraphs;
  std::optional<Rgb> background;  // none: black
  VerticalAlign vertical = VerticalAlign::kCentre;
  int default_tab = 0;         // \deftab, twips; 0: none given, so Pango's own grid
  std::vector<TableRow> rows;  // in document order
};

}  // namespace tessel

#endif  // TESSEL_DOCUMENT_H_
