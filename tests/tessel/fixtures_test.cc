// Documents written by a word processor: LibreOffice converted data/*.html (with square.png)
// into data/*.rtf with `soffice --headless --convert-to rtf`.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Box;
using testing::Find;
using testing::Image;

fs::path Data(const char* name) {
  const char* dir = std::getenv("SOLVANE_TEST_DATA");
  return fs::path(dir != nullptr ? dir : TESSEL_TEST_DATA) / name;
}

TEST(WordProcessorDocuments, RichNoticeKeepsItsFormatting) {
  testing::TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  ASSERT_EQ(1, testing::Convert(prefix, Data("notice.rtf"), 1, 0, 384, 256, 0, 0));
  const Image page = testing::ReadBmp(prefix + "notice.rtf-1.bmp");
  ASSERT_EQ(384, page.width);
  ASSERT_EQ(256, page.height);

  const Box heading = Find(page, 0xFF0000);  // centred, red, 24 pt bold
  EXPECT_GT(heading.count, 300);
  EXPECT_NEAR(192, (heading.left + heading.right) / 2, 4);
  EXPECT_GE(heading.bottom - heading.top, 20);

  const Box body = Find(page, 0xFFFF00);  // yellow 14 pt, left-aligned, below the heading
  EXPECT_GT(body.count, 300);
  EXPECT_LT(body.left, 4);
  EXPECT_GT(body.top, heading.bottom);

  const Box right = Find(page, 0x00FF00);  // right-aligned green
  EXPECT_GT(right.count, 100);
  EXPECT_GE(right.right, 380);
  EXPECT_GT(right.left, 150);

  const Box picture = Find(page, 0x00A0FF);  // the 48 x 48 picture, inline after "Picture:"
  EXPECT_EQ(48 * 48, picture.count);
  EXPECT_EQ(47, picture.right - picture.left);
  EXPECT_GT(picture.left, 30);
  EXPECT_GT(picture.top, right.bottom);

  // The table's two cells come after the picture, white, on one line with a gap.
  const Box cells = Find(page, 0xFFFFFF);
  EXPECT_GT(cells.bottom, picture.bottom);
}

TEST(WordProcessorDocuments, ChineseNoticeShowsItsGlyphs) {
  testing::TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  ASSERT_EQ(1, testing::Convert(prefix, Data("chinese.rtf"), 1, 0, 384, 128, 0, 0));
  const Image page = testing::ReadBmp(prefix + "chinese.rtf-1.bmp");
  const Box red = Find(page, 0xFF0000);  // 16 pt red line: eight glyphs of 21 px
  EXPECT_GT(red.count, 100);
  EXPECT_GE(red.bottom - red.top, 16) << "the double-byte size applies";
  EXPECT_GT(red.right - red.left, 8 * 18);
  const Box second = Find(page, 0xFFFFFF);  // automatic colour: white on the black page
  EXPECT_GT(second.count, 10);
  EXPECT_GT(second.top, red.bottom);
  int left = page.width, right = 0;  // every lit pixel of the second line
  for (int y = red.bottom + 2; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      if (page.Rgb(x, y) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  EXPECT_NEAR(192, (left + right) / 2, 3) << "centred";
}

// LibreOffice's table: borders of colour 15 (grey) on the \cellx edges, 1335, 3855 and 5190
// twips, and the first cell shaded yellow between them.
TEST(WordProcessorDocuments, TimetableKeepsItsTableGrid) {
  testing::TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  ASSERT_EQ(3, testing::Convert(prefix, Data("timetable.rtf"), 1, 0, 384, 256, 0, 0));
  const Image page = testing::ReadBmp(prefix + "timetable.rtf-1.bmp");
  const Box yellow = Find(page, 0xFFFF00);
  ASSERT_GT(yellow.count, 0);
  EXPECT_EQ(1, yellow.left);
  EXPECT_EQ(88, yellow.right);
  std::vector<int> lines;
  for (int x = 0; x < page.width; ++x) {
    if (page.Rgb(x, (yellow.top + yellow.bottom) / 2) == 0x808080) lines.push_back(x);
  }
  EXPECT_EQ((std::vector<int>{0, 89, 257, 345}), lines) << "the outer lines inside the table";
  // The second row's long destination wraps inside its cell, below the first row.
  int left = page.width, right = 0, top = page.height, bottom = 0;
  for (int y = yellow.bottom + 2; y < page.height; ++y) {
    for (int x = 91; x < 256; ++x) {
      if (page.Rgb(x, y) != 0xFFFFFF) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  EXPECT_GE(bottom - top, 2 * 16) << "three lines";
  for (int y = top; y <= bottom; ++y) {
    EXPECT_NE(0xFFFFFFu, page.Rgb(257, y)) << "no text over the cell's right line";
  }
}

}  // namespace
}  // namespace tessel
