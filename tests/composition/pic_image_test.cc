#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "solvane/composition/image_prep.h"
#include "solvane/composition/jpeg_reader.h"
#include "solvane/composition/resample.h"
#include "tests/composition/pic_files.h"
#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
uint32_t Be(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// What a written picture file says about itself, read by hand from its headers.
struct Picture {
  std::string format;  // "bmp", "jpg", "png" or "?"
  uint32_t width = 0, height = 0, bits = 0;
  bool jpeg_quality_100 = false;  // every quantisation value 1
  std::string bytes;

  // The BMP pixel at (x, y) from the top, as R, G, B, A (A 255 for 24-bit).
  std::array<int, 4> Pixel(uint32_t x, uint32_t y) const {
    const uint32_t step = bits / 8, row = (width * step + 3) & ~3u;
    const size_t at = Le(bytes, 10, 4) + row * (height - 1 - y) + step * x;
    auto c = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(bytes[at + i])); };
    return {c(2), c(1), c(0), step == 4 ? c(3) : 255};
  }
};

Picture Read(const fs::path& file) {
  Picture p;
  p.bytes = ReadBytes(file);
  const std::string& b = p.bytes;
  if (b.size() >= 54 && b.compare(0, 2, "BM") == 0) {
    p.format = "bmp";
    p.width = Le(b, 18, 4);
    p.height = Le(b, 22, 4);
    p.bits = Le(b, 28, 2);
    EXPECT_EQ(0u, Le(b, 30, 4)) << "uncompressed";
    EXPECT_EQ(b.size(), Le(b, 2, 4));
  } else if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    p.format = "png";
    p.width = Be(b, 16, 4);
    p.height = Be(b, 20, 4);
  } else if (b.size() > 4 && b.compare(0, 2, "\xff\xd8") == 0) {
    p.format = "jpg";
    p.jpeg_quality_100 = true;
    for (size_t at = 2; at + 4 <= b.size() && static_cast<uint8_t>(b[at]) == 0xFF;) {
      const uint8_t marker = b[at + 1];
      const uint32_t length = Be(b, at + 2, 2);
      if (marker == 0xDB) {  // 8-bit tables: one id byte, then 64 values
        for (size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
          for (size_t i = 1; i <= 64; ++i) p.jpeg_quality_100 &= b[t + i] == 1;
        }
      } else if (marker == 0xC0 || marker == 0xC2) {
        p.height = Be(b, at + 5, 2);
        p.width = Be(b, at + 7, 2);
      } else if (marker == 0xDA) {
        break;
      }
      at += 2 + length;
    }
  } else {
    p.format = "?";
  }
  return p;
}

bool Reddish(const std::array<int, 4>& c) { return c[0] > 180 && c[1] < 80 && c[2] < 80; }
// Blue printed as CMYK comes back the darker blue of ink on paper.
bool Bluish(const std::array<int, 4>& c) { return c[0] < 80 && c[1] < 80 && c[2] > 110; }
bool Greenish(const std::array<int, 4>& c) { return c[0] < 100 && c[1] > 150 && c[2] < 100; }

// Every fixture is 40x30: the top half red, the bottom half blue.
TEST(ScaleImage, ReadsEveryCommonKindAsUprightRgb) {
  const struct {
    const char* file;
    uint32_t bits;
  } cases[] = {
      {"baseline.jpg", 24}, {"progressive.jpg", 24}, {"cmyk.jpg", 24},    {"rgba.png", 32},
      {"palette.png", 24},  {"deep16.png", 24},      {"palette.gif", 24}, {"palette8.bmp", 24},
      {"rgb24.bmp", 24},    {"lossless.webp", 24},   {"plain.tiff", 24},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path target = dir.path() / "out.bmp";
    ASSERT_EQ(ImageFault::kNone, ScaleImage(PicFixture(c.file), target, 20, 24));
    const Picture p = Read(target);
    EXPECT_EQ("bmp", p.format);
    EXPECT_EQ(20u, p.width);
    EXPECT_EQ(24u, p.height);
    EXPECT_EQ(c.bits, p.bits);
    EXPECT_TRUE(Reddish(p.Pixel(10, 4)));
    EXPECT_TRUE(Bluish(p.Pixel(10, 20)));
    if (c.bits == 32) {
      EXPECT_NEAR(128, p.Pixel(10, 4)[3], 2);
    }
  }
}

// A phone photo stored sideways with orientation 6 (turn clockwise to view) arrives upright:
// the stored top (red) is on the right, the stored green corner at the top right.
TEST(ScaleImage, AppliesExifOrientation) {
  ScratchDir dir;
  const fs::path target = dir.path() / "out.bmp";
  ASSERT_EQ(ImageFault::kNone, ScaleImage(PicFixture("rotated.jpg"), target, 20, 20));
  const Picture p = Read(target);
  EXPECT_TRUE(Reddish(p.Pixel(16, 10)));
  EXPECT_TRUE(Bluish(p.Pixel(3, 10)));
  EXPECT_TRUE(Greenish(p.Pixel(18, 1)));
}

// Every EXIF orientation, spliced into the 40x30 fixture (red top half, green top-left corner):
// where the green corner and the red half end up once shown upright.
TEST(ScaleImage, AppliesEveryExifOrientation) {
  const std::string plain = ReadBytes(PicFixture("baseline.jpg"));
  ASSERT_EQ("\xff\xd8", plain.substr(0, 2));
  enum Side { kTop, kBottom, kLeft, kRight };
  const struct {
    int orientation;
    int green_x, green_y;  // the corner, in a 20x20 picture
    Side red;
  } cases[] = {
      {1, 1, 1, kTop},  {2, 18, 1, kTop},   {3, 18, 18, kBottom}, {4, 1, 18, kBottom},
      {5, 1, 1, kLeft}, {6, 18, 1, kRight}, {7, 18, 18, kRight},  {8, 1, 18, kLeft},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::string exif =
        std::string("Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24) +
        static_cast<char>(c.orientation) + std::string("\0\0\0\0\0\0\0", 7);
    const std::string app1 =
        std::string("\xff\xe1") + static_cast<char>(0) + static_cast<char>(exif.size() + 2) + exif;
    WriteBytes(dir.path() / "turned.jpg", plain.substr(0, 2) + app1 + plain.substr(2));
    const fs::path target = dir.path() / "out.bmp";
    ASSERT_EQ(ImageFault::kNone, ScaleImage(dir.path() / "turned.jpg", target, 20, 20));
    const Picture p = Read(target);
    EXPECT_TRUE(Greenish(p.Pixel(c.green_x, c.green_y)));
    const int far = 14;  // well inside the red half, away from the green corner
    const std::array<int, 4> red = c.red == kTop      ? p.Pixel(10, 19 - far)
                                   : c.red == kBottom ? p.Pixel(10, far)
                                   : c.red == kLeft   ? p.Pixel(19 - far, 10)
                                                      : p.Pixel(far, 10);
    EXPECT_TRUE(Reddish(red));
  }
}

TEST(ScaleImage, SqueezesWithoutKeepingTheAspectRatio) {
  ScratchDir dir;
  const fs::path target = dir.path() / "out.bmp";
  ASSERT_EQ(ImageFault::kNone, ScaleImage(PicFixture("wide1920.jpg"), target, 64, 32));
  const Picture p = Read(target);
  EXPECT_EQ(64u, p.width);
  EXPECT_EQ(32u, p.height);
  EXPECT_EQ(24u, p.bits);
  EXPECT_TRUE(Reddish(p.Pixel(0, 0)) && Reddish(p.Pixel(63, 14)));
  EXPECT_TRUE(Bluish(p.Pixel(0, 31)) && Bluish(p.Pixel(63, 17)));
}

TEST(ScaleImage, EncoderFollowsTheFileNamesExactExtension) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "old.pictures");
  const struct {
    const char* name;
    const char* format;  // null: no encoder, and no file
  } cases[] = {
      {"old.pictures/a.bmp", "bmp"},
      {"a.jpg", "jpg"},
      {"a.png", "png"},
      {"old.pictures/noext", nullptr},
      {"a.BMP", nullptr},
      {"a.jpeg", nullptr},
      {"a.Png", nullptr},
      {"a.bmp.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir.path() / c.name;
    const ImageFault fault = ScaleImage(PicFixture("baseline.jpg"), target, 33, 17);
    if (c.format == nullptr) {
      EXPECT_EQ(ImageFault::kNoEncoder, fault);
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    ASSERT_EQ(ImageFault::kNone, fault);
    const Picture p = Read(target);
    EXPECT_EQ(c.format, p.format);
    EXPECT_EQ(33u, p.width);
    EXPECT_EQ(17u, p.height);
    if (p.format == "jpg") {
      EXPECT_TRUE(p.jpeg_quality_100);
    }
  }
}

// A truncated PNG is refused whether it is shrunk or kept at its size.
TEST(ScaleImage, ATruncatedPictureIsRefusedAtAnySize) {
  ScratchDir dir;
  const fs::path whole = dir.path() / "whole.png";
  ASSERT_EQ(ImageFault::kNone, ScaleImage(PicFixture("wide1920.jpg"), whole, 640, 480));
  std::string bytes = ReadBytes(whole);
  ASSERT_GT(bytes.size(), 1000u);
  // The last rows are missing, which a shrink that skips rows would never notice.
  WriteBytes(dir.path() / "cut.png", bytes.substr(0, bytes.size() - 200));
  for (const auto& [width, height] : {std::pair{16, 12}, std::pair{640, 480}}) {
    SCOPED_TRACE(width);
    const fs::path target = dir.path() / "out.bmp";
    EXPECT_NE(ImageFault::kNone, ScaleImage(dir.path() / "cut.png", target, width, height));
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(ScaleImage, BadSourcesLeaveNoTarget) {
  ScratchDir dir;
  WriteBytes(dir.path() / "a.jpg", "");
  // Formats libvips reads but a picture area does not take.
  WriteBytes(dir.path() / "a.ppm", std::string("P6\n2 2\n255\n123456789012"));
  WriteBytes(dir.path() / "a.csv", "1,2,3\n4,5,6\n");
  const struct {
    fs::path source;
    int32_t width, height;
    ImageFault fault;  // kNone: any failure will do (damage found while decoding)
  } cases[] = {
      {PicFixture("truncated.jpg"), 16, 16, ImageFault::kNone},
      {PicFixture("badcrc.png"), 16, 16, ImageFault::kNone},
      {PicFixture("empty.jpg"), 16, 16, ImageFault::kUnreadable},
      {PicFixture("text.jpg"), 16, 16, ImageFault::kUnreadable},
      {dir.path() / "missing.png", 16, 16, ImageFault::kUnreadable},
      {dir.path(), 16, 16, ImageFault::kUnreadable},  // a directory
      {dir.path() / "a.ppm", 16, 16, ImageFault::kUnreadable},
      {dir.path() / "a.csv", 16, 16, ImageFault::kUnreadable},
      {PicFixture("baseline.jpg"), 0, 16, ImageFault::kBadSize},
      {PicFixture("baseline.jpg"), 16, -3, ImageFault::kBadSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string() + " " + std::to_string(c.width));
    const fs::path target = dir.path() / "out.bmp";
    WriteBytes(target, "a picture from an earlier run");  // must not pass for this one
    const ImageFault fault = ScaleImage(c.source, target, c.width, c.height);
    if (c.fault == ImageFault::kNone) {
      EXPECT_NE(ImageFault::kNone, fault);
    } else {
      EXPECT_EQ(c.fault, fault);
    }
    EXPECT_FALSE(fs::exists(target));
  }
}

// A GIF of a few bytes whose frame claims a huge size used to be decoded at that size: at its
// largest, 65280 x 65280, a 17 GB allocation that a host process does not survive.
TEST(ScaleImage, RefusesASourceClaimingMoreThan64MiPixels) {
  ScratchDir dir;
  // An 8 x 6 screen holding one frame of 8193 x 8193, one pixel of data.
  const std::string gif(
      "GIF89a\x08\x00\x06\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
      "\x2c\x00\x00\x00\x00\x01\x20\x01\x20\x00\x02\x02\x44\x01\x00\x3b",
      35);
  WriteBytes(dir.path() / "huge.gif", gif);
  const fs::path target = dir.path() / "out.png";
  EXPECT_EQ(ImageFault::kUnreadable, ScaleImage(dir.path() / "huge.gif", target, 16, 16));
  EXPECT_FALSE(fs::exists(target));
}

double Psnr(const Picture& ours, const RgbPicture& reference) {
  double squares = 0;
  for (int y = 0; y < reference.height; ++y) {
    for (int x = 0; x < reference.width; ++x) {
      const auto p = ours.Pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        const double d =
            p[c] - reference.pixels[(static_cast<size_t>(y) * reference.width + x) * 3 + c];
        squares += d * d;
      }
    }
  }
  const double mse = squares / (3.0 * reference.width * reference.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A JPEG is decoded already shrunk by 2, 4 or 8, never below twice the size it is drawn at.
// Drawn from that, the picture must stay what drawing from the whole decode gives.
TEST(ScaleImage, ShrinkOnLoadKeepsTheWholeDecodesPicture) {
  const fs::path photo = PicFixture("photo.jpg");  // 960 x 720
  RgbPicture whole;
  int orientation = 0;
  ASSERT_EQ(JpegRead::kDone, ReadJpeg(photo, 1 << 20, 1 << 20, 1e9, &whole, &orientation));
  ASSERT_EQ(960, whole.width);
  ASSERT_EQ(720, whole.height);
  const struct {
    int width, height;
    int decoded_width;  // 960 / the shrink
  } cases[] = {{60, 40, 120}, {100, 80, 240}, {150, 100, 480}, {384, 256, 960}, {37, 300, 960}};
  ScratchDir dir;
  const bool started = ImagingStarted();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    RgbPicture shrunk;
    ASSERT_EQ(JpegRead::kDone, ReadJpeg(photo, c.width, c.height, 1e9, &shrunk, &orientation));
    EXPECT_EQ(c.decoded_width, shrunk.width);
    EXPECT_TRUE(shrunk.width == 960 ||
                (shrunk.width >= 2 * c.width && shrunk.height >= 2 * c.height));

    const fs::path target = dir.path() / "out.bmp";
    ASSERT_EQ(ImageFault::kNone, ScaleImage(photo, target, c.width, c.height));
    const Picture p = Read(target);
    ASSERT_EQ(static_cast<uint32_t>(c.width), p.width);
    ASSERT_EQ(static_cast<uint32_t>(c.height), p.height);
    RgbPicture reference;
    reference.width = c.width;
    reference.height = c.height;
    reference.pixels.resize(static_cast<size_t>(c.width) * c.height * 3);
    ResampleCatmullRom(whole, c.width, c.height, [&](int y, const uint8_t* row) {
      std::copy(row, row + c.width * 3, reference.pixels.begin() + y * c.width * 3);
    });
    // 54 dB and more here; one shrink step too far gives 47.
    EXPECT_GT(Psnr(p, reference), 50.0);
  }
  // A JPEG drawn as BMP needs nothing of the general imaging library.
  EXPECT_EQ(started, ImagingStarted());
}

// At its own size a JPEG goes into the BMP as decoded, pixel for pixel; one stored sideways
// (rotated.jpg, orientation 6: shown turned clockwise) comes out turned, at the swapped size.
TEST(ScaleImage, AtItsOwnSizeAJpegIsCopiedAsDecoded) {
  const struct {
    const char* file;
    bool turned;
  } cases[] = {{"photo.jpg", false}, {"progressive.jpg", false}, {"rotated.jpg", true}};
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RgbPicture stored;
    int orientation = 0;
    ASSERT_EQ(JpegRead::kDone,
              ReadJpeg(PicFixture(c.file), 1 << 20, 1 << 20, 1e9, &stored, &orientation));
    const int width = c.turned ? stored.height : stored.width;
    const int height = c.turned ? stored.width : stored.height;
    const fs::path target = dir.path() / "out.bmp";
    ASSERT_EQ(ImageFault::kNone, ScaleImage(PicFixture(c.file), target, width, height));
    const Picture p = Read(target);
    ASSERT_EQ(static_cast<uint32_t>(width), p.width);
    ASSERT_EQ(static_cast<uint32_t>(height), p.height);
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int sx = c.turned ? y : x;
        const int sy = c.turned ? stored.height - 1 - x : y;
        const uint8_t* want = &stored.pixels[(static_cast<size_t>(sy) * stored.width + sx) * 3];
        const std::array<int, 4> got = p.Pixel(x, y);
        wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

// The orientation is read from bytes of the file: every offset and count is checked against
// what the block holds.
TEST(ExifOrientation, ReadsBothByteOrdersAndRefusesWhatDoesNotFit) {
  const std::string ii_6("Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 28);
  const std::string mm_8("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x08\0\0", 28);
  const struct {
    const char* what;
    std::string bytes;
    int orientation;
  } cases[] = {
      {"little-endian 6", ii_6, 6},
      {"big-endian 8", mm_8, 8},
      {"cut inside the entry", ii_6.substr(0, 20), 1},
      {"directory past the end", ii_6.substr(0, 10) + "\xff\xff\0\0" + ii_6.substr(14), 1},
      {"more entries than bytes", ii_6.substr(0, 14) + "\xff\xff\x00\x01" + ii_6.substr(18), 1},
      {"value 9", ii_6.substr(0, 24) + "\x09" + ii_6.substr(25), 1},
      {"not a SHORT", ii_6.substr(0, 18) + "\x04" + ii_6.substr(19), 1},
      {"no Exif name", "Exxf" + ii_6.substr(4), 1},
      {"empty", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.orientation,
              ExifOrientation(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
  }
}

TEST(EncodeBmp, RowsBottomUpPaddedToFourBytes) {
  const uint8_t rgb[] = {1, 2, 3, 4,  5,  6,  // top row
                         7, 8, 9, 10, 11, 12};
  const std::string expected(
      "BM\x46\0\0\0\0\0\0\0\x36\0\0\0"                      // file header: 70 bytes
      "\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0"  // 2 x 2, 24-bit, uncompressed
      "\x10\0\0\0\xc4\x0e\0\0\xc4\x0e\0\0\0\0\0\0\0\0\0\0"  // 16 bytes of pixels, 96 dpi
      "\x09\x08\x07\x0c\x0b\x0a\0\0"                        // bottom row first, BGR
      "\x03\x02\x01\x06\x05\x04\0\0",
      70);
  EXPECT_EQ(expected, EncodeBmp(rgb, 2, 2, 3));

  const uint8_t rgba[] = {10, 20, 30, 40};
  const std::string with_alpha = EncodeBmp(rgba, 1, 1, 4);
  ASSERT_EQ(58u, with_alpha.size());
  EXPECT_EQ(32, with_alpha[28]);
  EXPECT_EQ(std::string("\x1e\x14\x0a\x28"), with_alpha.substr(54));
}

TEST(FindEncoder, ExactMimeTypesOnly) {
  ImageEncoder encoder = ImageEncoder::kPng;
  EXPECT_EQ(1, FindEncoder(u"image/jpeg", &encoder));
  EXPECT_EQ(ImageEncoder::kJpeg, encoder);
  EXPECT_EQ(0, FindEncoder(u"image/bmp", &encoder));
  EXPECT_EQ(ImageEncoder::kBmp, encoder);
  for (const char16_t* other : {u"image/BMP", u"image/gif", u"image/png ", u""}) {
    EXPECT_EQ(-1, FindEncoder(other, &encoder));
    EXPECT_EQ(ImageEncoder::kBmp, encoder);
  }
}

}  // namespace
}  // namespace solvane::composition
