// Tab stops, their leaders and bars, and list markers, measured in the pixels of a page. A
// stop at 1500 twips is 100 pixels from the margin.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Box;
using testing::Find;
using testing::Image;

constexpr uint32_t kRed = 0xFF0000;
constexpr int kPageWidth = 200, kPageHeight = 60;

bool Red(uint32_t p) { return p == kRed; }
// Antialiased text: mostly the one channel.
bool Reddish(uint32_t p) { return (p >> 16) > 0x80 && (p & 0xFFFF) == 0; }
bool Greenish(uint32_t p) { return (p >> 8 & 0xFF) > 0x80 && (p & 0xFF00FF) == 0; }
bool Bluish(uint32_t p) { return (p & 0xFF) > 0x80 && (p >> 8) == 0; }
bool Lit(uint32_t p) { return p != 0; }

// The first page of `body` as a paged document, automatic text white on black, pictures and
// \cf1 red, \cf2 green, \cf3 blue.
Image Render(const std::string& body) {
  testing::TempDir dir;
  const fs::path doc =
      dir.Write("t.txf",
                "{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255\\blue0;"
                "\\red0\\green0\\blue255;}\\vertalt " +
                    body + "}");
  EXPECT_GE(testing::Convert(dir.path().string() + "/", doc, 1, 0, kPageWidth, kPageHeight, 0, 0),
            1);
  return testing::ReadBmp(dir.path() / "t.txf-1.bmp");
}

const std::string& Picture() {  // 20 x 10, red: its ink is exactly where Pango put it
  static const std::string pict = testing::PictGroup(20, 10, kRed);
  return pict;
}

TEST(TabStops, TextAfterATabSitsOnItsStop) {
  const struct {
    const char* what;
    std::string body;
    int left;  // where the picture after the tab starts
  } cases[] = {
      {"left stop", "\\tx1500 a\\tab " + Picture(), 100},
      {"right stop: ends at it", "\\tqr\\tx1500 a\\tab " + Picture(), 80},
      {"centre stop: centred on it", "\\tqc\\tx1500 a\\tab " + Picture(), 90},
      {"stops count from the margin, not the indent", "\\li600\\tx1500 a\\tab " + Picture(), 100},
      {"the \\deftab grid where no stop is set", "\\deftab900 a\\tab " + Picture(), 60},
      {"the grid goes on past the last stop", "\\deftab900\\tx300 a\\tab\\tab " + Picture(), 60},
      {"a hanging indent is a stop", "\\li900\\fi-600 a\\tab " + Picture(), 60},
      {"stops last into the next paragraph", "\\tqr\\tx1500 a\\par a\\tab " + Picture(), 80},
      {"until \\pard", "\\deftab900\\tqr\\tx1500 a\\par\\pard a\\tab " + Picture(), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Box picture = Find(Render(c.body), Red);
    EXPECT_EQ(20 * 10, picture.count);
    EXPECT_EQ(c.left, picture.left);
  }
}

TEST(TabStops, TextMeetsTheStopAsItsKindSays) {
  const struct {
    const char* what;
    const char* body;
    std::function<void(const Image&)> check;
  } cases[] = {
      {"right: the ink ends at the stop", "\\tqr\\tx1500 a\\tab{\\cf1 HHH}",
       [](const Image& page) { EXPECT_NEAR(99, Find(page, Reddish).right, 2); }},
      {"centre: the ink is centred on it", "\\tqc\\tx1500 a\\tab{\\cf1 HHHH}",
       [](const Image& page) {
         const Box ink = Find(page, Reddish);
         EXPECT_NEAR(100, (ink.left + ink.right + 1) / 2.0, 1.5);
       }},
      {"decimal: the point on it", "\\tqdec\\tx1500 a\\tab{\\cf1 123}{\\cf3 .}{\\cf2 45}",
       [](const Image& page) {
         const Box point = Find(page, Bluish);
         EXPECT_NEAR(100, point.left, 1);
         EXPECT_LT(Find(page, Reddish).right, point.left) << "the whole part before it";
         EXPECT_GT(Find(page, Greenish).left, point.right) << "the fraction after it";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(Render(c.body));
  }
}

// The rows of the gap between `from` and `to` on the first line, top down from the first lit
// one: '#' lit all along, ':' in even marks, '.' dark.
std::string GapRows(const Image& page, int from, int to) {
  std::string rows;
  for (int y = 0; y < 20; ++y) {
    int lit = 0;
    for (int x = from; x < to; ++x) lit += Lit(page.Rgb(x, y));
    if (lit == 0 && rows.empty()) continue;
    rows += lit == to - from ? '#' : lit > 0 ? ':' : '.';
  }
  while (!rows.empty() && rows.back() == '.') rows.pop_back();
  return rows;
}

TEST(TabLeaders, FillTheGapBetweenTheRuns) {
  const struct {
    const char* leader;
    const char* rows;
  } cases[] = {
      {"\\tldot", "::"}, {"\\tlhyph", ":"}, {"\\tlul", "#"}, {"\\tlth", "##"}, {"\\tleq", "#.#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leader);
    const Image page = Render(std::string(c.leader) + "\\tqr\\tx2250 a\\tab " + Picture());
    const Box picture = Find(page, Red);
    ASSERT_EQ(130, picture.left);
    // Between the end of "a" (9 pixels at most) and the picture.
    EXPECT_EQ(c.rows, GapRows(page, 16, 124));
  }
}

TEST(TabLeaders, DotsAreEvenlySpaced) {
  const Image page = Render("\\tldot\\tx2250 a\\tab " + Picture());
  int y = 0;  // the dots' lowest row
  for (int row = 0; row < 20; ++row) {
    for (int x = 16; x < 124; ++x) y = Lit(page.Rgb(x, row)) ? row : y;
  }
  int pitch = 0, last = -1, count = 0;
  for (int x = 12; x < 150; ++x) {
    const bool lit = Lit(page.Rgb(x, y)), before = Lit(page.Rgb(x - 1, y));
    if (!lit || before) continue;
    if (last >= 0) {
      if (pitch == 0) pitch = x - last;
      EXPECT_EQ(pitch, x - last) << "a dot at " << x;
    }
    last = x;
    ++count;
  }
  EXPECT_GT(count, 20);
  EXPECT_GE(pitch, 3);
  EXPECT_LT(last, 150) << "none under the text after the tab";
}

TEST(TabStops, BarIsDrawnDownEveryLineOfItsParagraph) {
  const Image page = Render("\\tb1500 a\\line b\\par\\pard c");
  int lit = 0;
  for (int y = 0; y < page.height; ++y) lit += Lit(page.Rgb(100, y));
  EXPECT_GE(lit, 34) << "two lines of 12-point text";
  EXPECT_LE(lit, 38) << "not the third paragraph's";
  for (int y = 0; y < page.height; ++y) {
    EXPECT_FALSE(Lit(page.Rgb(99, y)) || Lit(page.Rgb(101, y))) << "one pixel wide, row " << y;
  }
}

// \li720\fi-360: the marker at 24 pixels, the item's text at the list indent, 48.
TEST(ListMarkers, SitLeftOfTheItemTextAtTheListIndent) {
  const struct {
    const char* what;
    const char* body;
  } cases[] = {
      {"a bullet from \\listtext", R"({\listtext\cf1 \u8226?\tab}{\cf2 Item})"},
      {"a number from \\listtext", R"({\listtext\cf1 12.\tab}{\cf2 Item})"},
      {"a bullet from \\pn", R"({\*\pn\pnlvlblt{\pntxtb\u8226?}}\cf1 {\cf2 Item})"},
      {"a number from \\pn", R"({\*\pn\pnlvlbody\pndec{\pntxta .}}\cf1 {\cf2 Item})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Image page = Render(std::string("\\li720\\fi-360") + c.body);
    const Box marker = Find(page, Reddish), item = Find(page, Greenish);
    ASSERT_GT(marker.count, 0);
    EXPECT_NEAR(25, marker.left, 1);
    EXPECT_LT(marker.right, item.left);
    EXPECT_NEAR(49, item.left, 1);
    EXPECT_GE(marker.bottom, item.top) << "on the item's line";
  }
}

// A Word list item with no \listtext takes its marker and indents from its list's level.
TEST(ListMarkers, ListTableLevelsIndentAsWritten) {
  const std::string lists =
      R"({\*\listtable{\list{\listlevel\levelnfc0{\leveltext\'02\'00.;}\fi-360\li720})"
      R"({\listlevel\levelnfc23{\leveltext\'01\u8226 ?;}\fi-360\li1440}\listid1}})"
      R"({\listoverridetable{\listoverride\listid1\ls1}})";
  const struct {
    int level;
    int marker, item;  // \li + \fi, and \li, in pixels
  } cases[] = {{0, 24, 48}, {1, 72, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const Image page =
        Render(lists + "\\ls1\\ilvl" + std::to_string(c.level) + "\\cf1 {\\cf2 Item}");
    const Box marker = Find(page, Reddish), item = Find(page, Greenish);
    ASSERT_GT(marker.count, 0);
    EXPECT_NEAR(c.marker + 1, marker.left, 1);
    EXPECT_LT(marker.right, item.left);
    EXPECT_NEAR(c.item + 1, item.left, 1);
  }
}

// A negative first-line indent used to hang the later lines in from the first, at the left
// indent plus its width, instead of starting the first line left of the others.
TEST(ListMarkers, LaterLinesOfAnItemStayAtTheListIndent) {
  const Image page = Render("\\li720\\fi-360 " + Picture() + testing::PictGroup(160, 10, kRed));
  auto first_red = [&](int y) {
    for (int x = 0; x < page.width; ++x) {
      if (Red(page.Rgb(x, y))) return x;
    }
    return -1;
  };
  EXPECT_EQ(24, first_red(5)) << "the first line at \\li + \\fi";
  EXPECT_EQ(48, first_red(15)) << "the wrapped line at \\li";
}

}  // namespace
}  // namespace tessel
