// What runs and paragraphs carry besides their text: backgrounds and shading, raised and
// lowered text, emoji and symbol-font text; tab stops on one line; and one-line pages drawn a
// page at a time matching one drawing of the whole line. Measured in the pixels of a page.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <cairo.h>
#include <gtest/gtest.h>

#include "tessel/convert_pic.h"
#include "tessel/layout.h"
#include "tessel/readers.h"
#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Box;
using testing::Find;
using testing::Image;

constexpr uint32_t kRed = 0xFF0000, kYellow = 0xFFFF00;

// \cf1 red, \cf2 green, \cf3 blue, 4 yellow; \f1 Symbol, \f2 Wingdings.
const char kHeader[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\ftech\\fcharset2 Symbol;}"
    "{\\f2\\fnil\\fcharset2 Wingdings;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255"
    "\\blue0;\\red0\\green0\\blue255;\\red255\\green255\\blue0;}";

int Channel(uint32_t p, int shift) { return static_cast<int>(p >> shift & 0xFF); }
bool Is(uint32_t rgb, uint32_t p) { return p == rgb; }
// Antialiased text on black: mostly the one channel.
bool Reddish(uint32_t p) { return Channel(p, 16) > 0x80 && (p & 0xFFFF) == 0; }
bool Bluish(uint32_t p) { return Channel(p, 0) > 0x80 && (p >> 8) == 0; }
bool Lit(uint32_t p) { return p != 0; }
// Neither black, white nor a grey between: a colour.
bool Coloured(uint32_t p) {
  const int r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
  return std::max({r, g, b}) - std::min({r, g, b}) > 60;
}

// The first page of `body`, automatic text white on black: a paged document 200 x 60 at the top,
// or (`one_line`) a one-line document of pages `width` wide cut to the remainder.
Image Render(const std::string& body, bool one_line = false, int width = 200) {
  testing::TempDir dir;
  const fs::path doc =
      dir.Write(one_line ? "t.txs" : "t.txf", std::string(kHeader) + "\\vertalt " + body + "}");
  const int pages = testing::Convert(dir.path().string() + "/", doc, 1,
                                     one_line ? kShowLineCutToRemainder : 0, width, 60, 0, 0);
  EXPECT_GE(pages, 1);
  return testing::ReadBmp(dir.path() / (doc.filename().string() + "-1.bmp"));
}

TEST(RunBackgrounds, FillBehindTheirTextAndNoFurther) {
  for (const char* background : {"\\highlight4", "\\cb4", "\\chcbpat4"}) {
    SCOPED_TRACE(background);
    const Image page = Render(std::string("aaaa{") + background + "\\cf3 HHHH}aaaa");
    const Box fill = Find(page, [](uint32_t p) { return Is(kYellow, p); });
    const Box ink = Find(page, Bluish);  // blue on yellow
    ASSERT_GT(fill.count, 200);
    ASSERT_GT(ink.count, 0);
    EXPECT_LE(fill.left, ink.left);
    EXPECT_GE(fill.right, ink.right);
    EXPECT_LT(fill.top, ink.top);
    EXPECT_GT(fill.bottom, ink.bottom);
    EXPECT_LT(fill.right - fill.left, 60) << "only the run's width";
    // The unhighlighted runs either side stay on black.
    const Box white = Find(page, [](uint32_t p) { return Is(0xFFFFFF, p); });
    EXPECT_LT(white.left, fill.left);
    EXPECT_GT(white.right, fill.right);
    for (int x = 0; x < fill.left; ++x)
      EXPECT_NE(kYellow, page.Rgb(x, (fill.top + fill.bottom) / 2));
  }
}

// \li300 \ri600: the band from 20 to 160 pixels, as tall as the paragraph's two lines.
TEST(ParagraphShading, FillsTheBandBetweenTheIndents) {
  const Image page = Render("\\cbpat4\\li300\\ri600 {\\cf3 shaded\\line band}\\par\\pard next");
  const Box band = Find(page, [](uint32_t p) { return Is(kYellow, p); });
  EXPECT_EQ(20, band.left);
  EXPECT_EQ(159, band.right);
  EXPECT_EQ(0, band.top);
  EXPECT_NEAR(2 * 18.398, band.bottom + 1, 1.5) << "two lines of 12-point text";
  int holes = 0;  // every pixel of the band is yellow or the text drawn on it
  for (int y = band.top; y <= band.bottom; ++y) {
    for (int x = band.left; x <= band.right; ++x) holes += page.Rgb(x, y) == 0;
  }
  EXPECT_EQ(0, holes);
  const Box next = Find(page, [](uint32_t p) { return Is(0xFFFFFF, p); });
  EXPECT_GT(next.top, band.bottom) << "the next paragraph is not shaded";
}

TEST(RaisedText, SitsAboveOrBelowTheBaselineAsWritten) {
  const struct {
    const char* what;
    const char* body;
    std::function<void(const Box& normal, const Box& moved)> check;
  } cases[] = {
      {"superscript: smaller, its foot above the baseline", "{\\cf3 H}{\\cf1\\super H}",
       [](const Box& normal, const Box& moved) {
         EXPECT_LT(moved.top, normal.top);
         EXPECT_LT(moved.bottom, normal.bottom - 2);
         EXPECT_LT(moved.bottom - moved.top, normal.bottom - normal.top - 2);
         EXPECT_LT(moved.count, normal.count * 3 / 4);
       }},
      {"subscript: smaller, below the baseline", "{\\cf3 H}{\\cf1\\sub H}",
       [](const Box& normal, const Box& moved) {
         EXPECT_GT(moved.bottom, normal.bottom + 2);
         EXPECT_GT(moved.top, normal.top);
         EXPECT_LT(moved.bottom - moved.top, normal.bottom - normal.top - 2);
       }},
      {"\\up12: 6 points up, its own size", "{\\cf3 H}{\\cf1\\up12 H}",
       [](const Box& normal, const Box& moved) {
         EXPECT_EQ(normal.bottom - 8, moved.bottom);
         EXPECT_EQ(normal.bottom - normal.top, moved.bottom - moved.top);
       }},
      {"\\dn12: 6 points down", "{\\cf3 H}{\\cf1\\dn12 H}",
       [](const Box& normal, const Box& moved) { EXPECT_EQ(normal.bottom + 8, moved.bottom); }},
      {"\\nosupersub ends it", "{\\cf3 H}{\\cf1\\super\\nosupersub H}",
       [](const Box& normal, const Box& moved) {
         EXPECT_EQ(normal.bottom, moved.bottom);
         EXPECT_EQ(normal.top, moved.top);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image page = Render(std::string("\\sb200 ") + c.body);  // room above for raised text
    const Box normal = Find(page, Bluish), moved = Find(page, Reddish);
    ASSERT_GT(normal.count, 0);
    ASSERT_GT(moved.count, 0);
    c.check(normal, moved);
  }
}

// Lines of another height place their text as word processors do (LibreOffice measured): an
// at-least height adds its space above the text, a multiple below it, and an exact height scales
// the part above the baseline with the line. 12-point Liberation Sans is 18.398 pixels a
// line (its line gap included), 14.484 of them above the baseline.
TEST(LineSpacing, PlacesTheTextAsWritten) {
  const struct {
    const char* spacing;
    double line, baseline;  // the spaced line's height, and where its baseline moves
  } cases[] = {
      {"\\sl600", 40, 40 - 18.398},                     // at least 40 pixels
      {"\\sl-600", 40, 40 * 14.484 / 18.398 - 14.484},  // exactly 40
      {"\\sl-150", 10, 10 * 14.484 / 18.398 - 14.484},  // exactly 10: shorter than the text
      {"\\sl480\\slmult1", 2 * 18.398, 0},              // double
      {"\\sl200", 18.398, 0},                           // at least less than the text: as it is
  };
  auto bottoms = [](const std::string& spacing) {
    const Image page = Render(spacing + " {\\cf1 H}\\par\\pard {\\cf3 H}");
    return std::make_pair(Find(page, Reddish).bottom, Find(page, Bluish).bottom);
  };
  const auto [red, blue] = bottoms("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spacing);
    const auto [spaced, next] = bottoms(c.spacing);
    EXPECT_NEAR(red + c.baseline, spaced, 1);
    EXPECT_NEAR(blue + c.line - 18.398, next, 1) << "the next line after the spaced one";
  }
}

TEST(Emoji, AreDrawnInColour) {
  // U+1F600 and U+1F68C as the surrogate pairs writers put in \u.
  const Image page = Render("\\fs48 \\u-10179?\\u-8704? \\u-10179?\\u-8564?");
  EXPECT_GT(Find(page, Coloured).count, 100) << "not boxes or grey glyphs";
}

// Symbol-font text is bytes in the font's own encoding, or the same in the private range: each
// must draw exactly what the character its glyph is draws in that font.
TEST(SymbolFonts, DrawTheCharactersTheirGlyphsAre) {
  const struct {
    const char* what;
    const char* code;
    const char* character;
  } cases[] = {
      {"Symbol's bullet", "{\\f1 \\'b7}", "{\\f1 \\u8226?}"},
      {"Symbol's alpha", "{\\f1 a}", "{\\f1 \\u945?}"},
      {"Symbol's Omega and arrow", "{\\f1 W\\'ae}", "{\\f1 \\u937?\\u8594?}"},
      {"Symbol in the private range", "{\\f1 \\u61623?}", "{\\f1 \\u8226?}"},
      {"Wingdings' square bullet", "{\\f2 \\'a7}", "{\\f2 \\u9642?}"},
      {"Wingdings' check and ballot boxes", "{\\f2 \\'fc\\'fd\\'fe}",
       "{\\f2 \\u10003?\\u9746?\\u9745?}"},
      {"Wingdings' arrowhead bullet in a list", "{\\listtext\\f2 \\'d8\\tab}x",
       "{\\listtext\\f2 \\u10146?\\tab}x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image code = Render(std::string("\\fs48 ") + c.code);
    const Image character = Render(std::string("\\fs48 ") + c.character);
    EXPECT_GT(Find(code, Lit).count, 20);
    EXPECT_TRUE(code.pixels == character.pixels);
  }
  // And the bullet is a bullet, not the middle dot the byte is in Windows-1252.
  const Box symbol = Find(Render("\\fs48 {\\f1 \\'b7}"), Lit);
  const Box bullet = Find(Render("\\fs48 \\u8226?"), Lit);
  const Box dot = Find(Render("\\fs48 \\u183?"), Lit);
  EXPECT_GT(symbol.count, dot.count * 2);
  EXPECT_GT(symbol.count, bullet.count / 2);
  EXPECT_LT(symbol.count, bullet.count * 2);
}

TEST(OneLineTabs, TextAfterATabSitsOnItsStop) {
  const std::string picture = testing::PictGroup(20, 10, kRed);
  const struct {
    const char* what;
    std::string body;
    int left;  // where the picture after the tab starts
  } cases[] = {
      {"left stop", "\\tx1500 a\\tab " + picture, 100},
      {"right stop: ends at it", "\\tqr\\tx1500 a\\tab " + picture, 80},
      {"centre stop: centred on it", "\\tqc\\tx1500 a\\tab " + picture, 90},
      {"the \\deftab grid", "\\deftab900 a\\tab " + picture, 60},
      {"the grid goes on past the last stop", "\\deftab900\\tx300 a\\tab\\tab\\tab " + picture,
       120},
      {"the first paragraph's stops", "\\tx1500 a\\tab " + picture + "\\par\\pard\\tx600 b", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Box box = Find(Render(c.body, true, 400), [](uint32_t p) { return Is(kRed, p); });
    EXPECT_EQ(20 * 10, box.count);
    EXPECT_EQ(c.left, box.left);
  }
  const Image page = Render("\\tqr\\tldot\\tx3000 a\\tab{\\cf1 HHH}", true, 400);
  EXPECT_NEAR(199, Find(page, Reddish).right, 2) << "the ink of right-aligned text at the stop";
  int dots = 0;  // the leader between "a" and the text
  for (int y = 0; y < page.height; ++y) {
    for (int x = 20; x < 150; ++x) dots += Lit(page.Rgb(x, y));
  }
  EXPECT_GT(dots, 20);
}

// A long line is laid out in pieces, each from where it starts along the line: its tabs still
// go to the grid measured from the line's start.
TEST(OneLineTabs, KeepTheGridAlongALongLine) {
  std::string body = "\\deftab1500 ";
  for (int i = 0; i < 9000; ++i) body += "{\\cf1 I} aa bbb\\tab ";  // pieces cut mid-cell
  testing::TempDir dir;
  const fs::path doc = dir.Write("t.txs", std::string(kHeader) + body + "}");
  const int fw = 4000, pages = testing::Convert(dir.path().string() + "/", doc, 0, 0, fw, 32, 0, 0);
  ASSERT_EQ(9000 * 100 / fw, pages);
  int first = -1;  // where the first I starts in its cell: every other one starts there too
  for (int n = 1; n <= pages; n += 7) {
    SCOPED_TRACE(n);
    const Image page = testing::ReadBmp(dir.path() / ("t.txs-" + std::to_string(n) + ".bmp"));
    int starts = 0;
    for (int x = 1; x < page.width; ++x) {
      bool lit = false, before = false;
      for (int y = 0; y < page.height; ++y) {
        lit = lit || Reddish(page.Rgb(x, y));
        before = before || Reddish(page.Rgb(x - 1, y));
      }
      if (!lit || before) continue;
      if (first < 0) first = (x + (n - 1) * fw) % 100;
      EXPECT_EQ(first, (x + (n - 1) * fw) % 100) << "an I at " << x;
      ++starts;
    }
    EXPECT_NEAR(fw / 100, starts, 1) << "one I every 100 pixels";
  }
}

// The line drawn whole into one image, cut into pages: what a one-line layout's pages must be,
// however many pieces the line is laid out in. Pages are pieces of `fw` x `fh`.
std::vector<Image> CutFromOneDrawing(const Document& doc, int fw, int fh) {
  Layout line(doc, -1, true, PictureBounds{kMaxPictureSide, fh});
  line.Measure([](size_t, const Line&) { return true; });
  const int width = static_cast<int>(std::ceil(line.Width()));
  const int pages = (width + fw - 1) / fw;
  const double y = (fh - static_cast<int>(std::ceil(line.LineHeight()))) / 2;
  // Cairo draws at most 32767 pixels across: the line goes in strips of whole pages.
  const int per_strip = 32767 / fw;
  std::vector<Image> out;
  for (int first = 0; first < pages; first += per_strip) {
    const int count = std::min(per_strip, pages - first);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, count * fw, fh);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    line.Draw(cr, 0, line.line_count(), -static_cast<double>(first) * fw, y, 0xFFFFFF);
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int n = 0; n < count; ++n) {
      Image page;
      page.width = fw;
      page.height = fh;
      for (int row = 0; row < fh; ++row) {
        const auto* p = reinterpret_cast<const uint32_t*>(data + row * stride) + n * fw;
        page.pixels.insert(page.pixels.end(), p, p + fw);
      }
      out.push_back(std::move(page));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  return out;
}

// A page is drawn on its own rather than cut from one image of the whole line, and a long line
// in pieces. A line of one piece gives the very same pixels. With more, Cairo composes a glyph run
// cut by the page's edge a little differently where two glyphs' edges share a pixel, so those are
// compared to within some levels; a misplaced or missing glyph is off by far more.
TEST(OneLineLayout, PagesAreTheCutsOfOneDrawingOfTheLine) {
  const std::string words = "Departures platform 3 delayed 10 minutes, thank you. ";
  for (const size_t chars : {size_t{3000}, size_t{12000}}) {
    SCOPED_TRACE(chars);
    std::string text;
    while (text.size() < chars) text += words;
    const std::string body = "{\\b Notice} {\\cf1 " + text.substr(0, chars / 2) + "}\\ul " +
                             text.substr(chars / 2, chars / 2);
    const std::string rtf = std::string(kHeader) + body + "}";
    testing::TempDir dir;
    const fs::path doc = dir.Write("b.txs", rtf);
    const int fw = 384, fh = 32;
    const std::vector<Image> expected = CutFromOneDrawing(ReadRtf(rtf), fw, fh);
    ASSERT_EQ(static_cast<int>(expected.size()),
              testing::Convert(dir.path().string() + "/", doc, 0, 0, fw, fh, 0, 0));
    int differing = 0, worst = 0;
    for (size_t n = 0; n < expected.size(); ++n) {
      const Image page = testing::ReadBmp(dir.path() / ("b.txs-" + std::to_string(n + 1) + ".bmp"));
      ASSERT_EQ(expected[n].pixels.size(), page.pixels.size());
      for (size_t i = 0; i < page.pixels.size(); ++i) {
        const uint32_t a = page.pixels[i], b = expected[n].pixels[i];
        if (a == b) continue;
        ++differing;
        for (int shift : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
      }
    }
    if (chars < 8000) {
      EXPECT_EQ(0, differing) << "one piece: the very same pixels";
    }
    EXPECT_LE(worst, 32) << "every glyph where the one drawing has it";
    EXPECT_LE(differing, static_cast<int>(expected.size())) << "a pixel a page at most";
  }
}

}  // namespace
}  // namespace tessel
