// Documents at the limits: past the page bound, a line longer than Pango can place in one
// layout, pictures far larger than a page.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tessel/convert_pic.h"
#include "tessel/pictures.h"
#include "tests/tessel/images.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::Convert;
using testing::Image;
using testing::PictGroup;
using testing::Quadrants;
using testing::ReadBmp;
using testing::TempDir;

constexpr Quadrants kColours = {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF};

std::string Rtf(const std::string& body) { return "{\\rtf1\\ansi " + body + "}"; }

// A megabyte of text used to come out as 150,000 pages in the paged layouts, all written before
// anything was counted; each layout now stops at the bound, having written nothing.
TEST(PageBound, EveryLayoutStopsBeforeWritingAPage) {
  TempDir dir;
  // Two million words in one paragraph: on pages 1 pixel square each word takes a page, and a
  // pixel or more each along one line. Laid out whole, Pango would be at it for hours.
  std::string words;
  words.reserve(4u << 20);
  for (int i = 0; i < (2 << 20); ++i) words += "x ";
  dir.Write("long.txf", words);
  dir.Write("long.grd", words);
  dir.Write("long.txs", words);
  dir.Write("long.rtf", Rtf(words));
  // As many short paragraphs, a page each: they are laid out on several threads, and still
  // stop at the bound.
  std::string lines;
  for (int i = 0; i < 150000; ++i) lines += "x\n";
  dir.Write("lines.txf", lines);
  const struct {
    const char* layout;
    const char* doc;
    int filestyle, showstunt, w, h;
  } cases[] = {
      {"paged", "long.txf", 1, 0, 1, 1},
      {"centred pages", "long.grd", 1, 0, 1, 1},
      {"column", "long.txf", 1, 44, 1, 1},
      {"one line", "long.txs", 0, 0, 1, 20},
      {"one line, cut", "long.txs", 0, 46, 1, 20},
      {"one line, right", "long.txs", 0, 47, 1, 20},
      {"one-line rtf", "long.rtf", 0, 0, 1, 20},
      {"paged, a paragraph a page", "lines.txf", 1, 0, 1, 1},
      {"column, a paragraph a page", "lines.txf", 1, 44, 1, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const fs::path out = dir.path() / ("out" + std::to_string(i++));
    fs::create_directory(out);
    EXPECT_EQ(-1, Convert(out.string() + "/", dir.path() / c.doc, c.filestyle, c.showstunt, c.w,
                          c.h, 0, 0));
    EXPECT_TRUE(fs::is_empty(out)) << "no page is written";
  }
}

// A line past about two million pixels used to come out as one page: Pango's positions, 1/1024
// pixel in an int, had overflowed. Courier New (Liberation Mono) at 12 pt advances exactly
// 10 pixels a character, so where every character falls is known.
TEST(LongLine, PagesFarPastTwoMillionPixels) {
  constexpr int kPage = 10000, kChars = 230000;  // 2.3 million pixels: 230 pages
  std::string text;
  for (int i = 0; i < kChars; ++i) text += "0123456 89"[i % 10];
  auto doc = [](const std::string& before, const std::string& after) {
    return "{\\rtf1{\\fonttbl{\\f0 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\fs24 " +
           before + "{\\cf1 X}" + after + "}";
  };
  constexpr int kMarker = 224456;  // 2,244,560 pixels along: 4,560 into page 225
  constexpr int kPageStart = kMarker * 10 / kPage * kPage / 10;
  TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  const fs::path whole =
      dir.Write("whole.txs", doc(text.substr(0, kMarker), text.substr(kMarker + 1)));
  ASSERT_EQ(kChars / 1000, Convert(prefix, whole, 0, 0, kPage, 20, 0, 0));
  EXPECT_FALSE(fs::exists(prefix + "whole.txs-231.bmp"));

  // The marker's page shows that stretch of the line as it shows laid out on its own.
  const fs::path alone = dir.Write("alone.txs", doc(text.substr(kPageStart, kMarker - kPageStart),
                                                    text.substr(kMarker + 1, 800)));
  ASSERT_EQ(2, Convert(prefix, alone, 0, 0, kPage, 20, 0, 0));
  const Image expected = ReadBmp(prefix + "alone.txs-1.bmp");
  const Image page = ReadBmp(prefix + "whole.txs-225.bmp");
  int red = 0;  // antialiased: red, darkened towards the background at its edges
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      const uint32_t p = expected.Rgb(x, y);
      if ((p >> 16) > 0x80 && (p & 0xFFFF) == 0) {
        ++red;
        EXPECT_TRUE(x >= 4560 && x < 4570) << "red at " << x;
      }
    }
  }
  ASSERT_GT(red, 10) << "the marker shows";
  EXPECT_EQ(expected.pixels, page.pixels);
}

// 6000 x 6000, split into quadrants on even pixels: shrunk to 50 x 50 or 100 x 100, the
// quadrants stay exact.
const std::string& LargePng() {
  static const std::string png = testing::QuadrantPng(6000, 6000, kColours);
  return png;
}
const std::string& LargeJpeg() {
  static const std::string jpeg = testing::QuadrantJpeg(6000, 6000, kColours);
  return jpeg;
}

TEST(LargePictures, DecodeNoLargerThanThePagesShow) {
  const std::string wide_jpeg = testing::QuadrantJpeg(6000, 3000, kColours);
  const std::string small_png = testing::QuadrantPng(40, 30, kColours);
  const std::string mid_jpeg = testing::QuadrantJpeg(300, 300, kColours);
  const struct {
    const char* what;
    PictureKind kind;
    const std::string& data;
    int bound_w, bound_h;
    int w, h;          // as decoded
    int own_w, own_h;  // as reported: the picture's own size
  } cases[] = {
      {"a PNG far past a 100 x 50 page", PictureKind::kPng, LargePng(), 100, 50, 50, 50, 6000,
       6000},
      {"a wide JPEG, kept in proportion", PictureKind::kJpeg, wide_jpeg, 64, 64, 64, 32, 6000,
       3000},
      {"a JPEG between libjpeg's scales", PictureKind::kJpeg, mid_jpeg, 100, 100, 100, 100, 300,
       300},
      {"a column's height is not bounded", PictureKind::kJpeg, LargeJpeg(), 75, kMaxPictureSide, 75,
       75, 6000, 6000},
      {"a PNG that fits, left alone", PictureKind::kPng, small_png, 100, 50, 40, 30, 40, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture picture;
    picture.kind = c.kind;
    picture.data = c.data;
    const DecodedPicture d = DecodePicture(picture, c.bound_w, c.bound_h);
    ASSERT_NE(nullptr, d.pixels);
    EXPECT_EQ(c.w, cairo_image_surface_get_width(d.pixels.get()));
    EXPECT_EQ(c.h, cairo_image_surface_get_height(d.pixels.get()));
    EXPECT_EQ(c.own_w, d.width);
    EXPECT_EQ(c.own_h, d.height);
  }
}

TEST(LargePictures, PageShowsThePictureAsIfScaledToFit) {
  TempDir dir;
  const std::string prefix = dir.path().string() + "/";
  const std::string fitted = testing::QuadrantPng(50, 50, kColours);
  const struct {
    const char* layout;
    const char* ext;
    int showstunt, w, h;
  } cases[] = {
      {"paged: fits the page", ".txf", 0, 100, 50},
      {"one line: fits the page's height", ".txs", 0, 100, 50},
      {"column: fits the page's width", ".txf", 44, 50, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // Both drawn at 40 x 40: one from 6000 x 6000, one from the 50 x 50 it fits the page at.
    const fs::path large =
        dir.Write(std::string("large") + c.ext, Rtf(PictGroup("pngblip", LargePng(), 40, 40)));
    const fs::path small =
        dir.Write(std::string("small") + c.ext, Rtf(PictGroup("pngblip", fitted, 40, 40)));
    ASSERT_EQ(1, Convert(prefix, large, 1, c.showstunt, c.w, c.h, 0, 0));
    ASSERT_EQ(1, Convert(prefix, small, 1, c.showstunt, c.w, c.h, 0, 0));
    const Image expected = ReadBmp(prefix + small.filename().string() + "-1.bmp");
    const Image page = ReadBmp(prefix + large.filename().string() + "-1.bmp");
    ASSERT_EQ(expected.pixels.size(), page.pixels.size());
    int lit = 0, off = 0;
    for (size_t i = 0; i < page.pixels.size(); ++i) {
      lit += (expected.pixels[i] & 0xFFFFFF) != 0;
      // Shrinking filters round: a level or two either way, where the quadrants meet.
      for (int shift : {0, 8, 16}) {
        const int a = expected.pixels[i] >> shift & 0xFF, b = page.pixels[i] >> shift & 0xFF;
        off += std::abs(a - b) > 3;
      }
    }
    ASSERT_GT(lit, 40 * 40 * 3 / 4);
    EXPECT_EQ(0, off) << "channels more than 3 levels from the picture scaled to fit";
  }
}

// Every picture used to be held at its full size for the whole conversion: ten of 8192 x 8192
// took 2.7 GB. Now one is decoded whole at a time at most (a JPEG not even that), and kept at
// no more than the page shows.
TEST(LargePictures, ConversionMemoryStaysNearOnePicture) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
  constexpr int kPictures = 4;
  constexpr long kBoundKb = 300 << 10;  // one 6000 x 6000 picture is 140 MB; four are 560 MB
  TempDir dir;
  const struct {
    const char* kind;
    const char* blip;
    const std::string& data;
  } cases[] = {{"PNG", "pngblip", LargePng()}, {"JPEG", "jpegblip", LargeJpeg()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string body;
    for (int i = 0; i < kPictures; ++i) body += PictGroup(c.blip, c.data, 40, 40) + "\\par ";
    const fs::path doc = dir.Write(std::string(c.kind) + ".txf", Rtf(body));
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // a fresh high-water mark: the child's starts at what it shares with us
      close(report[0]);
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      long result[2];
      result[0] = Convert(dir.path().string() + "/", doc, 1, 0, 100, 50, 0, 0);
      getrusage(RUSAGE_SELF, &after);
      result[1] = after.ru_maxrss - before.ru_maxrss;
      (void)!write(report[1], result, sizeof result);
      _exit(0);
    }
    close(report[1]);
    long result[2] = {0, 0};
    const ssize_t got = read(report[0], result, sizeof result);
    close(report[0]);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(static_cast<ssize_t>(sizeof result), got);
    EXPECT_EQ(kPictures, result[0]);
    EXPECT_LT(result[1], kBoundKb) << "peak growth in KB";
  }
}

}  // namespace
}  // namespace tessel
