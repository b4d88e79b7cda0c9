/*
 * Converts small documents written to a temporary directory and checks the resulting page images
 * pixel by pixel. A test typically builds RTF from Rtf and PictGroup, calls Convert, compares the
 * returned page count and reads back files named after the document with "-1", "-2" and so on. Row
 * and Column turn a line of pixels into letters through Code, and Spans expands the expected run
 * lengths into the same form, so a mismatch shows up as two readable strings.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessel/convert_pic.h"
#include "tessel/tessel.h"
#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Convert;
using testing::Image;
using testing::PictGroup;
using testing::ReadBmp;
using testing::ReadPng;
using testing::TempDir;

// Colours without alpha, because Code masks the alpha byte off before comparing.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

// A run-length picture of pixels: "r" red, "b" blue, "." black, "w" white, "-" transparent,
// "?" anything else. Spans("r50.50") is fifty red then fifty black.
std::string Spans(const std::string& spec) {
  std::string out;
  // The "." is a colour here and not a decimal point. A letter with no digits after it adds
  // nothing, since its count stays 0.
  for (size_t i = 0; i < spec.size();) {
    const char c = spec[i++];
    size_t n = 0;
    while (i < spec.size() && isdigit(static_cast<unsigned char>(spec[i])))
      n = n * 10 + (spec[i++] - '0');
    out.append(n, c);
  }
  return out;
}

char Code(uint32_t argb) {
  // Zero alpha wins over the colour beneath it. Any other alpha is ignored, so half-transparent
  // red still reads as "r".
  if (argb >> 24 == 0) return '-';
  switch (argb & 0xFFFFFF) {
    case kRed:
      return 'r';
    case kBlue:
      return 'b';
    case 0x000000:
      return '.';
    case 0xFFFFFF:
      return 'w';
    default:
      return '?';
  }
}

std::string Row(const Image& img, int y) {
  std::string s;
  for (int x = 0; x < img.width; ++x) s += Code(img.At(x, y));
  return s;
}

std::string Column(const Image& img, int x) {
  std::string s;
  for (int y = 0; y < img.height; ++y) s += Code(img.At(x, y));
  return s;
}

// The space ends the \ansi control word, so the body may begin with plain text as well as with a
// control word.
std::string Rtf(const std::string& body) { return "{\\rtf1\\ansi " + body + "}"; }

TEST(MeasureLine, PagesAndRemainder) {
  // Width and blank are added and divided into pages, rounding up: 30 + 280 = 310 makes 4 pages
  // with 10 left on the last. An exact fit leaves a full page, not 0. A negative blank counts as
  // none, and a line without items or width is one full page; without items the blank is ignored
  // too.
  const struct {
    bool items;
    int width, blank, page;
    int pages, remainder;
  } cases[] = {
      {true, 250, 0, 100, 3, 50},   {true, 250, 50, 100, 3, 100}, {true, 200, 0, 100, 2, 100},
      {true, 1, 0, 100, 1, 1},      {true, 0, 0, 100, 1, 100},    {false, 0, 0, 100, 1, 100},
      {false, 0, 250, 100, 1, 100}, {true, 30, 280, 100, 4, 10},  {true, 250, -80, 100, 3, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " + " << c.blank << " on " << c.page);
    const LineMeasure m = MeasureLine(c.items, c.width, c.blank, c.page);
    EXPECT_EQ(c.pages, m.pages);
    EXPECT_EQ(c.remainder, m.remainder);
  }
}

// A one-line document 250 pixels wide (one picture 250 x 20) cut into pages 100 wide.
TEST(OneLineLayout, CutsTheLineIntoPages) {
  TempDir dir;
  // The same content goes under two extensions, because the extension alone decides whether the
  // last page is cut by default.
  const fs::path txs = dir.Write("line.txs", Rtf(PictGroup(250, 20, kRed)));
  const fs::path rtf = dir.Write("line.rtf", Rtf(PictGroup(250, 20, kRed)));
  // With 46 the blank follows the text: 250 + 50 fills three pages and nothing is cut. With 47 it
  // comes first, so a blank of 30 gives 30 black and 70 red on page one, 100 red on page two and
  // the last 80 on a page of that width.
  const struct {
    const char* what;
    fs::path doc;
    int showstunt, blank;
    std::vector<std::string> rows;  // row 16 of each page
  } cases[] = {
      {"plain: every page full width", txs, 0, 0, {"r100", "r100", "r50.50"}},
      {"46: the last page cut to the remainder", txs, 46, 0, {"r100", "r100", "r50"}},
      {"blank 50: still three pages", txs, 0, 50, {"r100", "r100", "r50.50"}},
      {"46 with blank 50: the remainder is a full page", txs, 46, 50, {"r100", "r100", "r50.50"}},
      {"47: the text ends at the right edge", txs, 47, 0, {"r100", "r100", "r50"}},
      {"47 with blank 50", txs, 47, 50, {".50r50", "r100", "r100"}},
      {"47 with blank 30", txs, 47, 30, {".30r70", "r100", "r80"}},
      {"a one-line .rtf is cut like 46", rtf, 0, 0, {"r100", "r100", "r50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes to a folder of its own, so the check for a missing fourth page cannot be
    // upset by another case's output.
    const std::string prefix = (dir.path() / c.what).string() + "/";
    fs::create_directory(prefix);
    ASSERT_EQ(static_cast<int>(c.rows.size()),
              Convert(prefix, c.doc, 0, c.showstunt, 100, 32, 0, c.blank));
    for (size_t n = 0; n < c.rows.size(); ++n) {
      const Image page =
          ReadBmp(prefix + c.doc.filename().string() + "-" + std::to_string(n + 1) + ".bmp");
      ASSERT_EQ(32, page.height);
      // Row 16 is inside the picture, which takes up rows 6 to 25 of the 32.
      EXPECT_EQ(Spans(c.rows[n]), Row(page, 16)) << "page " << n + 1;
    }
    EXPECT_FALSE(fs::exists(prefix + c.doc.filename().string() + "-4.bmp"));
  }
}

TEST(OneLineLayout, CentresTheLineVertically) {
  TempDir dir;
  const fs::path doc = dir.Write("line.txs", Rtf(PictGroup(50, 20, kRed)));
  ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 0, 0, 100, 32, 0, 0));
  const Image page = ReadBmp(dir.path() / "line.txs-1.bmp");
  // The picture leaves 32 - 20 = 12 rows, split into 6 above and 6 below.
  EXPECT_EQ(Spans(".6r20.6"), Column(page, 10));
}

TEST(OneLineLayout, EmptyDocumentGivesOneBlankPage) {
  TempDir dir;
  for (const char* name : {"empty.txs", "blank.txs"}) {
    SCOPED_TRACE(name);
    // One document has no bytes at all, the other is valid RTF with only empty paragraphs.
    const fs::path doc = dir.Write(name, name[0] == 'e' ? "" : Rtf("\\par\\par"));
    // 46 and 47 cut the last page to what remains of the text. With no text that must come out as
    // the full 100 pixels, not 0.
    for (int showstunt : {0, 46, 47}) {
      ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 0, showstunt, 100, 32, 0, 0));
      const Image page = ReadBmp(dir.path() / (std::string(name) + "-1.bmp"));
      EXPECT_EQ(100, page.width) << "never a zero-width image";
      EXPECT_EQ(Spans(".100"), Row(page, 16));
    }
  }
}

TEST(OneLineLayout, PlainTextLinesJoinWithASpace) {
  TempDir dir;
  const fs::path joined = dir.Write("joined.txs", "ab\ncd");
  const fs::path single = dir.Write("single.txs", "ab cd");
  // Narrow pages cut to the text's end make a difference in joined width show up in the page count
  // or in the pixels compared below.
  ASSERT_EQ(Convert(dir.path().string() + "/", single, 0, 46, 20, 32, 0, 0),
            Convert(dir.path().string() + "/", joined, 0, 46, 20, 32, 0, 0));
  for (int n = 1; n <= 2; ++n) {
    const std::string suffix = "-" + std::to_string(n) + ".bmp";
    EXPECT_EQ(ReadBmp(dir.path() / ("single.txs" + suffix)).pixels,
              ReadBmp(dir.path() / ("joined.txs" + suffix)).pixels);
  }
}

TEST(PagedLayout, VerticalShiftPlacesTheContent) {
  TempDir dir;
  // A 20-pixel picture on a 60-pixel page leaves 40 rows: all below it for top, 20 on each side
  // for centre, all above it for bottom. With no alignment given, this kind of document is
  // centred.
  const struct {
    const char* section;
    const char* column;
  } cases[] = {
      {"\\vertalt", "r20.40"},
      {"\\vertalc", ".20r20.20"},
      {"", ".20r20.20"},
      {"\\vertalb", ".40r20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    const fs::path doc = dir.Write("v.txf", Rtf(std::string(c.section) + PictGroup(40, 20, kRed)));
    ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
    const Image page = ReadBmp(dir.path() / "v.txf-1.bmp");
    ASSERT_EQ(100, page.width);
    EXPECT_EQ(Spans(c.column), Column(page, 10));
  }
}

TEST(PagedLayout, TwoPagesBothAtTheTop) {
  TempDir dir;
  // 40 + 40 exceeds the page height of 60, so the second picture moves to a page of its own and
  // starts at the top again.
  const fs::path doc = dir.Write(
      "two.txf", Rtf("\\vertalt " + PictGroup(40, 40, kRed) + "\\par " + PictGroup(40, 40, kBlue)));
  ASSERT_EQ(2, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
  EXPECT_EQ(Spans("r40.20"), Column(ReadBmp(dir.path() / "two.txf-1.bmp"), 10));
  EXPECT_EQ(Spans("b40.20"), Column(ReadBmp(dir.path() / "two.txf-2.bmp"), 10));
}

TEST(PagedLayout, WrapsAndAlignsWithinThePageWidth) {
  TempDir dir;
  const fs::path doc =
      dir.Write("wrap.txf", Rtf("\\vertalt\\qr " + PictGroup(40, 10, kRed) +
                                PictGroup(40, 10, kBlue) + PictGroup(40, 10, kRed)));
  ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
  const Image page = ReadBmp(dir.path() / "wrap.txf-1.bmp");
  // Two pictures fit on a 100-pixel line; the third wraps; both lines end at the right edge.
  EXPECT_EQ(Spans(".20r40b40"), Row(page, 5));
  // Each line is 10 pixels high, so row 15 crosses the second one, where 100 - 40 leaves 60 black.
  // Row 25 lies below both.
  EXPECT_EQ(Spans(".60r40"), Row(page, 15));
  EXPECT_EQ(Spans(".100"), Row(page, 25));
}

TEST(PagedLayout, DrawsJpegPicturesAtTheirGoalSize) {
  TempDir dir;
  // An 8 x 8 JPEG drawn at 30 x 20 pixels (450 x 300 twips).
  const fs::path doc = dir.Write(
      "jpeg.txf", Rtf("\\vertalt{\\pict\\jpegblip\\picw8\\pich8\\picwgoal450\\pichgoal300 " +
                      testing::Hex(testing::SolidJpeg(8, 8, kRed)) + "}"));
  ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
  const Image page = ReadBmp(dir.path() / "jpeg.txf-1.bmp");
  // JPEG is lossy, so the red is tested by thresholds instead of an exact value.
  auto reddish = [](uint32_t p) {
    return (p >> 16 & 0xFF) > 200 && (p >> 8 & 0xFF) < 60 && (p & 0xFF) < 60;
  };
  // Every pixel is checked, both ways: red inside the 30 x 20 area, not red outside it. At 15
  // twips a pixel, 450 x 300 twips give that size, whatever the JPEG's own 8 x 8.
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x)
      ASSERT_EQ(x < 30 && y < 20, reddish(page.At(x, y))) << x << "," << y;
  }
}

// Lines whose twips are no whole number of pixels used to be summed in floating point: a page
// they filled exactly came to a hair over, lost its last line, and a page more followed.
TEST(PagedLayout, ContentFillingExactlyNPagesGivesNPages) {
  TempDir dir;
  // A negative \sl is an exact line height in twips. Six lines of 250 are 1500 twips, exactly 100
  // pixels, and three of 350 are 1050 twips, exactly 70, so the full pages leave no slack for
  // rounding.
  const struct {
    const char* spacing;  // exact line height
    int lines, page_height, pages;
  } cases[] = {
      {"\\sl-250", 12, 100, 2},  // 16 2/3 px: six lines a page
      {"\\sl-350", 9, 70, 3},    // 23 1/3 px: three lines a page
  };
  for (const auto& c : cases) {
    std::string body = std::string("\\vertalt") + c.spacing + " ";
    // The last line ends in \par as well, and that must not start one more page.
    for (int i = 0; i < c.lines; ++i) body += "H\\par ";
    for (const char* name : {"fill.txf", "fill.grd"}) {
      for (int showstunt : {0, 44}) {
        SCOPED_TRACE(::testing::Message() << c.spacing << " " << name << " " << showstunt);
        const fs::path out = dir.path() / "out";
        // Starting from an empty folder makes the file count below belong to this pass alone, so a
        // page written but not counted would be noticed.
        fs::remove_all(out);
        fs::create_directory(out);
        EXPECT_EQ(c.pages, Convert(out.string() + "/", dir.Write(name, Rtf(body)), 1, showstunt, 60,
                                   c.page_height, 0, 0));
        EXPECT_EQ(c.pages, std::distance(fs::directory_iterator(out), fs::directory_iterator()));
      }
    }
  }
}

TEST(CentredPagesLayout, CentresBothWays) {
  TempDir dir;
  const fs::path doc = dir.Write("c.grd", Rtf("\\vertalt " + PictGroup(40, 20, kRed)));
  ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
  const Image page = ReadBmp(dir.path() / "c.grd-1.bmp");
  // A .grd document is centred both ways: (100 - 40) / 2 = 30 columns and (60 - 20) / 2 = 20 rows.
  // The \vertalt in the document does not move it to the top.
  EXPECT_EQ(Spans(".30r40.30"), Row(page, 30));
  EXPECT_EQ(Spans(".20r20.20"), Column(page, 50));
}

TEST(ColumnLayout, CutsOneTallPageIntoPieces) {
  TempDir dir;
  // The content is 90 + 60 = 150 pixels tall. Cut every 60, that is 60 red, then 30 red and 30
  // blue, then 30 blue and 30 black. With 44 a picture may be split between pages, which the paged
  // layout avoids.
  const std::string body = PictGroup(100, 90, kRed) + "\\par " + PictGroup(100, 60, kBlue);
  for (const char* name : {"col.txf", "col.grd"}) {
    SCOPED_TRACE(name);
    const fs::path doc = dir.Write(name, Rtf(body));
    ASSERT_EQ(3, Convert(dir.path().string() + "/", doc, 1, 44, 100, 60, 0, 0));
    const std::string stem = (dir.path() / name).string();
    EXPECT_EQ(Spans("r60"), Column(ReadBmp(stem + "-1.bmp"), 50));
    EXPECT_EQ(Spans("r30b30"), Column(ReadBmp(stem + "-2.bmp"), 50));
    EXPECT_EQ(Spans("b30.30"), Column(ReadBmp(stem + "-3.bmp"), 50));
  }
}

TEST(Output, PngIsTransparentExactlyOnTheBackground) {
  TempDir dir;
  // The fill colour 16777215 is 0xFFFFFF, white. The document sets no text colour, so the text
  // must turn dark there and light on the default black.
  const struct {
    const char* what;
    std::string background;
    char text;  // the colour class of automatic text: light on dark, dark on light
  } cases[] = {
      {"default black", "", 'w'},
      {"white document background",
       "{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv 16777215}}}}}", '.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path doc = dir.Write("t.txf", Rtf(c.background + "\\vertalt\\fs48 " +
                                                PictGroup(10, 10, kRed) + "\\par HHHH\\par"));
    ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 1, 0));
    const Image png = ReadPng(dir.path() / "t.txf-1.png");
    ASSERT_EQ(100, png.width);
    ASSERT_EQ(60, png.height);
    // Row 5 crosses the 10-pixel picture at the top left; the rest of the row is background and
    // therefore transparent.
    EXPECT_EQ(Spans("r10-90"), Row(png, 5));
    int text = 0;
    // Only pixels of the full text colour are counted, so softened glyph edges do not help to pass
    // the limit.
    for (uint32_t p : png.pixels) text += Code(p) == c.text;
    EXPECT_GT(text, 20) << "automatic text contrasts with the background";

    // The BMP of the same document shows the background colour that the PNG hides, and so serves
    // as the reference.
    ASSERT_EQ(1, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
    const Image bmp = ReadBmp(dir.path() / "t.txf-1.bmp");
    ASSERT_EQ(png.pixels.size(), bmp.pixels.size());
    for (size_t i = 0; i < png.pixels.size(); ++i) {
      // Light text implies a black background and dark text a white one. A pixel must be
      // transparent when it has that colour and in no other case.
      const bool background = (bmp.pixels[i] & 0xFFFFFF) == (c.text == 'w' ? 0 : 0xFFFFFFu);
      ASSERT_EQ(background, png.pixels[i] >> 24 == 0) << "pixel " << i;
      if (!background) {
        // The comparison includes alpha, so a partly transparent glyph edge would fail as well.
        ASSERT_EQ(bmp.pixels[i], png.pixels[i]) << "pixel " << i;
      }
      ASSERT_EQ(0xFFu, bmp.pixels[i] >> 24) << "BMP pixels are opaque";
    }
  }
}

TEST(Output, MissingDocumentGivesTheErrorImage) {
  TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  // PNG is requested here, yet the error image comes out as BMP and counts as one page.
  ASSERT_EQ(1, Convert(prefix, dir.path() / "gone.rtf", 1, 0, 120, 40, 1, 0));
  EXPECT_FALSE(fs::exists(prefix + "gone.rtf-1.png")) << "always BMP";
  const Image page = ReadBmp(prefix + "gone.rtf-1.bmp");
  ASSERT_EQ(120, page.width);
  ASSERT_EQ(40, page.height);
  int lit = 0;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      // Black is background; anything else is ink and must stay within the top left 40 x 16
      // pixels.
      if (Code(page.At(x, y)) == '.') continue;
      ++lit;
      EXPECT_TRUE(x < 40 && y < 16) << "ink beyond the word at " << x << "," << y;
    }
  }
  EXPECT_GT(lit, 20);
  // The second argument is the comparison "count > 0", so this asks for at least one white pixel,
  // not for exactly one.
  EXPECT_EQ(1, std::count_if(page.pixels.begin(), page.pixels.end(),
                             [](uint32_t p) { return (p & 0xFFFFFF) == 0xFFFFFF; }) > 0);
}

TEST(Output, DocumentKindsByExtension) {
  TempDir dir;
  const std::string rtf = Rtf(PictGroup(10, 10, kRed));
  // The extension decides first, whatever its case: RTF content under .doc or without an extension
  // still gives no pages. With an accepted extension, even content that is not RTF gives one page.
  const struct {
    const char* name;
    std::string content;
    int pages;
  } cases[] = {
      {"a.txt", "text", 0},  {"a.doc", rtf, 0},         {"a.docx", rtf, 0},
      {"a.odt", rtf, 0},     {"noextension", rtf, 0},   {"UPPER.TXF", rtf, 1},
      {"Mixed.Grd", rtf, 1}, {"plain.txf", "hello", 1}, {"notrtf.rtf", "hello", 1},
      {"a.rtf", rtf, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pages go to a folder that is emptied for each case. The documents stay outside it, because
    // one of them is converted again after the loop.
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    EXPECT_EQ(c.pages,
              Convert(out.string() + "/", dir.Write(c.name, c.content), 1, 0, 50, 20, 0, 0));
    // A result of 0 must also mean that no file was written.
    EXPECT_EQ(c.pages, std::distance(fs::directory_iterator(out), fs::directory_iterator()));
  }
  // An .rtf that is not RTF shows the background only.
  ASSERT_EQ(1, Convert(dir.path().string() + "/", dir.path() / "notrtf.rtf", 1, 0, 50, 20, 0, 0));
  const Image blank = ReadBmp(dir.path() / "notrtf.rtf-1.bmp");
  EXPECT_EQ(Spans(".50"), Row(blank, 10));
}

TEST(Output, PathIsAPlainPrefix) {
  TempDir dir;
  const fs::path doc = dir.Write("p.txf", Rtf("x"));
  // No separator is added: "folder" and "p.txf" join into "folderp.txf-1.bmp" beside the folder of
  // that name, not in it.
  ASSERT_EQ(1, Convert((dir.path() / "folder").string(), doc, 1, 0, 50, 20, 0, 0));
  EXPECT_TRUE(fs::exists(dir.path() / "folderp.txf-1.bmp"));
  // A Windows-style document path still yields just its file name.
  const fs::path odd = dir.Write("dir\\q.txf", Rtf("x"));
  // On Linux the backslash is part of the file's name, so the document is opened under its full
  // name, while the output keeps just the part after the backslash.
  ASSERT_EQ(1, Convert(dir.path().string() + "/", odd, 1, 0, 50, 20, 0, 0));
  EXPECT_TRUE(fs::exists(dir.path() / "q.txf-1.bmp"));
  // Non-ASCII names arrive as UTF-16 and are written as UTF-8.
  const fs::path chinese = dir.Write("通知.txf", Rtf("x"));
  ASSERT_EQ(1, Convert(dir.path().string() + "/输出-", chinese, 1, 0, 50, 20, 0, 0));
  EXPECT_TRUE(fs::exists(dir.path() / "输出-通知.txf-1.bmp"));
}

TEST(Output, RefusesWhatCannotBeConverted) {
  TempDir dir;
  const fs::path doc = dir.Write("r.txf", Rtf("x"));
  const std::string prefix = dir.path().string() + "/";
  // Zero width, negative height and a width of 1 << 20, or 1048576 pixels, are each refused with
  // -1, unlike a missing document, which gives an error image.
  EXPECT_EQ(-1, Convert(prefix, doc, 1, 0, 0, 20, 0, 0));
  EXPECT_EQ(-1, Convert(prefix, doc, 1, 0, 50, -1, 0, 0));
  EXPECT_EQ(-1, Convert(prefix, doc, 1, 0, 1 << 20, 20, 0, 0));
  EXPECT_EQ(-1, Convert(prefix + "no/such/dir/", doc, 1, 0, 50, 20, 0, 0)) << "unwritable";
  const fs::path line = dir.Write("r.txs", Rtf("x"));
  // A blank of 2000000000 pixels on pages one pixel wide asks for more than that many pages, which
  // must be refused before any attempt to draw them.
  EXPECT_EQ(-1, Convert(prefix, line, 0, 0, 1, 20, 0, 2000000000)) << "two thousand million pages";
  // Null pointers are passed to the library function directly, as the helper is given strings and
  // paths.
  EXPECT_EQ(-1, ConvertFileTopic(nullptr, u"x.txf", 1, 0, 50, 20, 0, 0));
  EXPECT_EQ(-1, ConvertFileTopic(u"/tmp/", nullptr, 1, 0, 50, 20, 0, 0));
  // Has to come last: it shows that none of the refusals above left something held that would stop
  // a later conversion.
  EXPECT_EQ(1, Convert(prefix, doc, 1, 0, 50, 20, 0, 0)) << "the lock was released";
}

// A page file another process holds a lock on is left alone but still counted.
TEST(Output, SkipsLockedFilesButCountsThem) {
  TempDir dir;
  const fs::path doc = dir.Write(
      "l.txf", Rtf("\\vertalt " + PictGroup(40, 40, kRed) + "\\par " + PictGroup(40, 40, kRed)));
  // This is the name the first page will get, so the conversion meets a file that already exists
  // and is locked.
  const fs::path held = dir.Write("l.txf-1.bmp", "in use");
  // The child reports over `ready` whether it got the lock; `release` keeps it waiting until the
  // parent closes its end.
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  // fcntl locks belong to a process and do not conflict within it, so the lock has to be held by a
  // second process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);  // else the read below never sees the parent's close
    int fd = open(held.c_str(), O_RDWR);
    // Zeroed, start and length are 0, which together with SEEK_SET covers the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char c = fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Leaves without running the exit handlers that the child inherited from the test program.
    _exit(0);
  }
  close(release[0]);
  // With the parent's copy closed, the read below returns 0 if the child dies before writing,
  // instead of waiting forever.
  close(ready[1]);
  char c = 0;
  const ssize_t got = read(ready[0], &c, 1);
  close(ready[0]);
  if (got != 1 || c != 'y') {
    // FAIL returns from the test, so the child must be let go and waited for first.
    close(release[1]);
    waitpid(child, nullptr, 0);
    FAIL() << "the child could not lock the file";
  }
  EXPECT_EQ(2, Convert(dir.path().string() + "/", doc, 1, 0, 100, 60, 0, 0));
  // The child's read now sees the end of the pipe, and its exit drops the lock.
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream f(held, std::ios::binary);
  // The old content shows that the page was skipped, while page two was still written.
  EXPECT_EQ("in use", std::string(std::istreambuf_iterator<char>(f), {}));
  EXPECT_EQ(100, ReadBmp(dir.path() / "l.txf-2.bmp").width);
}

TEST(Output, TwoThreadsConvertAtOnce) {
  TempDir dir;
  const fs::path a = dir.Write(
      "a.txf", Rtf("\\vertalt " + PictGroup(40, 40, kRed) + "\\par " + PictGroup(40, 40, kRed)));
  const fs::path b = dir.Write("b.txs", Rtf(PictGroup(250, 20, kBlue)));
  std::vector<int> results(2, 0);
  // The two threads share an output folder but convert different documents, in different layouts
  // and image formats. Each writes only its own element of `results`, and the checks wait until
  // both are joined.
  auto run = [&](int i) {
    for (int k = 0; k < 10; ++k) {
      const int r = i == 0 ? Convert(dir.path().string() + "/", a, 1, 0, 100, 60, 0, 0)
                           : Convert(dir.path().string() + "/", b, 0, 46, 100, 32, 1, 0);
      // The first pass stores its count; any later difference turns it into -100, and it stays so.
      // The single check at the end thus covers all ten passes.
      if (k == 0 || r != results[i]) results[i] = k == 0 ? r : -100;
    }
  };
  std::thread t0(run, 0), t1(run, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(2, results[0]);
  EXPECT_EQ(3, results[1]);
  // The third page holds the last 50 of 250 pixels and is cut to that width by 46.
  EXPECT_EQ(Spans("b50"), Row(ReadPng(dir.path() / "b.txs-3.png"), 16));
}

TEST(Output, ChineseTextRendersInTheCjkFace) {
  TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  auto render = [&](const std::string& name, const std::string& font, const std::string& text) {
    // The font text is placed directly after \f0, so it must begin with a space or with a control
    // word such as \fcharset134.
    const fs::path doc = dir.Write(name, "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0" + font +
                                             ";}}\\vertalt\\f0\\fs32 " + text + "}");
    // EXPECT and not ASSERT, because ASSERT needs a function that returns nothing and this lambda
    // returns an image.
    EXPECT_EQ(1, Convert(prefix, doc, 1, 0, 120, 30, 0, 0));
    return ReadBmp(prefix + name + "-1.bmp");
  };
  // The same two characters, 中文, once as GBK bytes and once as Unicode escapes with "?" as the
  // fallback for readers that cannot use them.
  const std::string gbk = "\\'d6\\'d0\\'ce\\'c4", escaped = "\\u20013?\\u25991?";
  const Image reference = render("face.txf", " WenQuanYi Zen Hei", escaped);
  int lit = 0;
  for (uint32_t p : reference.pixels) lit += (p & 0xFFFFFF) != 0;
  // Guards the comparisons below: two blank pages would be equal too.
  EXPECT_GT(lit, 50);
  const struct {
    const char* what;
    std::string font, text;
  } cases[] = {
      {"GBK text in 宋体 named in GBK", "\\fcharset134 \\'cb\\'ce\\'cc\\'e5", gbk},
      {"escaped text in SimSun", " SimSun", escaped},
      {"GBK text in Microsoft YaHei", "\\fcharset134 Microsoft YaHei", gbk},
      {"escaped text in 微软雅黑", " \\u24494?\\u36719?\\u38597?\\u40657?", escaped},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Equal pixels mean that the same face was used, however the font's name and the text were
    // encoded.
    EXPECT_EQ(reference.pixels, render("c" + std::to_string(n++) + ".txf", c.font, c.text).pixels);
  }
}

TEST(Output, WindowsLatinFontsMapOntoLiberation) {
  TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  auto render = [&](const std::string& font) {
    // Three letters make the file name, so all Liberation fonts share "Lib.txf". That works
    // because each call reads its page back before another call can overwrite it.
    const std::string name = font.substr(0, 3) + ".txf";
    dir.Write(name, "{\\rtf1{\\fonttbl{\\f0 " + font + ";}}\\vertalt\\f0\\fs32 Hamburgefonts}");
    EXPECT_EQ(1, Convert(prefix, dir.path() / name, 1, 0, 200, 30, 0, 0));
    return ReadBmp(prefix + name + "-1.bmp").pixels;
  };
  EXPECT_EQ(render("Liberation Sans"), render("Arial"));
  EXPECT_EQ(render("Liberation Serif"), render("Times New Roman"));
  EXPECT_EQ(render("Liberation Mono"), render("Courier New"));
  // Shows that the faces can be told apart, so the equalities above are not just one default face
  // drawn twice.
  EXPECT_NE(render("Liberation Sans"), render("Liberation Serif"));
  // Only the shipped aliases say so: the system's own would give Carlito or the default face.
  EXPECT_EQ(render("Liberation Sans"), render("Calibri"));
}

TEST(Output, MalformedDocumentsStillConvert) {
  TempDir dir;
  // The inputs cover unclosed and deeply nested groups, a \bin length beyond the end of the text,
  // truncated pictures, and sizes, indents and spacings far out of range.
  const std::string cases[] = {
      "{\\rtf1 abc{\\b de",
      "{\\rtf1 " + std::string(50000, '{') + "x",
      "{\\rtf1 a\\bin99999999 b}",
      "{\\rtf1 {\\pict\\pngblip\\picwgoal99999999\\pichgoal99999999 89504e47}}",
      "{\\rtf1 {\\pict\\jpegblip\\picwgoal150\\pichgoal150 ffd8ffe0}}",
      "{\\rtf1\\fs99999999 x\\fs1 y\\li99999999 z}",
      "{\\rtf1\\li99999999\\fi-99999999\\sl-99999999 z\\par\\ri99999999 y}",
      // A PNG header claiming 60000 x 60000 pixels, and a JPEG claiming as much.
      "{\\rtf1 {\\pict\\pngblip 89504e470d0a1a0a0000000d494844520000ea600000ea600806000000}}",
      "{\\rtf1 {\\pict\\jpegblip ffd8ffc0001108ea60ea60030122000211010311 01ffd9}}",
  };
  int i = 0;
  for (const std::string& rtf : cases) {
    // The number traced here is also the one in the document's name, since i is increased only
    // after that name is built.
    SCOPED_TRACE(i);
    const fs::path doc = dir.Write("m" + std::to_string(i++) + ".txf", rtf);
    // The number of pages is left open; what counts is that the call returns with at least one.
    EXPECT_GE(Convert(dir.path().string() + "/", doc, 1, 0, 64, 32, 0, 0), 1);
  }
}

}  // namespace
}  // namespace tessel
