// Dynamic-area pages drawn from their records: the text decoder against the documented example
// and hostile strings, and what text, picture and reference pages look like.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/composition/dynamic_page_picture.h"
#include "solvane/composition/image_prep.h"
#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// A view only: the string must outlive it. Its length counts zero bytes inside the string, which
// the decoder tests rely on.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Low byte first: 0xFFFF0000 is appended as 00 00 FF FF.
void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The records as a document carries them: page number, word, two bytes, 0, 1, 1, then per kind.
Bytes TextRecord(const std::string& encoded, uint32_t background) {
  // The first nine bytes are common to both kinds of record built here; the tenth belongs to the
  // text page.
  Bytes r = {0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x01, 0x01};
  PutLe32(r, background | 0xFF000000u);
  r.push_back(0);  // text setting
  // The length counts the closing zero of the encoded text.
  PutLe32(r, static_cast<uint32_t>(encoded.size()));
  r.insert(r.end(), encoded.begin(), encoded.end());
  return r;
}

Bytes PictureRecord(const std::string& picture) {
  // After the shared nine bytes come eight of this kind's own, then the picture's length and
  // bytes.
  Bytes r = {0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x01, 't', 'a', 'g', 0, 0, 0, 0, 0};
  PutLe32(r, static_cast<uint32_t>(picture.size()));
  r.insert(r.end(), picture.begin(), picture.end());
  return r;
}

Rgb At(const ScreenImage& s, int x, int y) {
  // Rows follow each other without padding, three bytes a pixel: at width 4, pixel (3, 2) starts
  // at (2 * 4 + 3) * 3 = 33. Coordinates are not checked, so callers must stay inside the image.
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 3;
  return {s.rgb[i], s.rgb[i + 1], s.rgb[i + 2]};
}

// Pixels in [x0, x1) x [y0, y1) that are not `background`.
int InkIn(const ScreenImage& s, int x0, int y0, int x1, int y1, Rgb background) {
  int ink = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) ink += At(s, x, y) != background;
  }
  return ink;
}

// The zero is appended apart because a string built from a literal ends at the literal's first
// zero byte.
const std::string kExample =
    std::string(
        "{F,0x0041/0x0072/0x0069/0x0061/0x006c,12,ff0000,T,F,F,F,F},0x0041/0x0042/,{n},"
        "0x0043") +
    '\0';

TEST(DecodeText, TheDocumentedExample) {
  TextPage page;
  ASSERT_EQ(TextFault::kNone, DecodeText(Span(kExample), &page));
  EXPECT_EQ(u"Arial", page.font);
  EXPECT_EQ(12, page.size);
  // The text says ff0000 but the number has red in its low byte, so red is 0x000000FF.
  EXPECT_EQ(0x000000FFu, page.colour);
  EXPECT_EQ((std::array<bool, 5>{true, false, false, false, false}), page.flags);
  EXPECT_EQ(u"AB\nC", page.text);
  EXPECT_FALSE(page.cut);
}

TEST(DecodeText, TakesEachWellFormedEdge) {
  // The header has an empty font, a negative size and a colour of three different bytes, so a swap
  // of the outer two shows: 0a0b0c must become 0x000C0B0A. One header serves all the cases, which
  // differ only in what follows it.
  const std::string header = "{F,,-7,0a0b0c,F,T,F,T,F}";
  const struct {
    const char* what;
    std::string encoded;
    std::u16string text;
  } cases[] = {
      {"no text: the header alone", header, u""},
      {"ending in a line feed", header + ",0x0078/,{n}" + '\0', u"x\n"},
      {"nothing but line feeds", header + ",,{n},,{n}" + '\0', u"\n\n"},
      {"a surrogate pair and upper-case hex", header + ",0xD83D/0xde00" + '\0', u"\U0001F600"},
      {"without the closing zero", header + ",0x0041", u"A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextPage page;
    ASSERT_EQ(TextFault::kNone, DecodeText(Span(c.encoded), &page));
    EXPECT_EQ(u"", page.font);
    EXPECT_EQ(-7, page.size);
    EXPECT_EQ(0x000C0B0Au, page.colour);
    EXPECT_EQ((std::array<bool, 5>{false, true, false, true, false}), page.flags);
    EXPECT_EQ(c.text, page.text);
  }
}

TEST(DecodeText, RefusesMalformedStrings) {
  const std::string style = ",12,ff0000,F,F,F,F,F}";
  // Begins with a comma, so "{F," + style is a header with an empty font, and text put between the
  // two becomes the font. The expected fault tells which part the decoder stopped at: six flags
  // count as a header fault, not a flags fault, since the closing brace is due after the fifth.
  const struct {
    const char* what;
    std::string encoded;
    TextFault fault;
  } cases[] = {
      {"empty", "", TextFault::kHeader},
      {"no header", "0x0041", TextFault::kHeader},
      {"header cut after {F,", "{F,", TextFault::kFont},
      {"missing }", "{F,0x0041,12,ff0000,F,F,F,F,F,0x0041", TextFault::kHeader},
      {"bad hex in the font", "{F,0x00g1" + style, TextFault::kFont},
      {"font unit of three digits", "{F,0x041" + style, TextFault::kFont},
      {"font units without separator", "{F,0x00410x0042" + style, TextFault::kFont},
      {"size past 32 bits", "{F,,99999999999,ff0000,F,F,F,F,F}", TextFault::kSize},
      {"size just past 32 bits", "{F,,-2147483649,ff0000,F,F,F,F,F}", TextFault::kSize},
      {"size missing", "{F,,,ff0000,F,F,F,F,F}", TextFault::kSize},
      {"colour of five digits", "{F,,12,ff000,F,F,F,F,F}", TextFault::kColour},
      {"colour not hex", "{F,,12,ff00zz,F,F,F,F,F}", TextFault::kColour},
      {"four flags", "{F,,12,ff0000,F,F,F,F}", TextFault::kFlags},
      {"a flag neither T nor F", "{F,,12,ff0000,F,F,X,F,F}", TextFault::kFlags},
      {"six flags", "{F,,12,ff0000,F,F,F,F,F,F}", TextFault::kHeader},
      {"text unit cut short", "{F," + style + ",0x0041/0x004", TextFault::kCharacter},
      {"line break without its comma", "{F," + style + ",0x0041/{n}", TextFault::kCharacter},
      {"text without its comma", "{F," + style + "0x0041", TextFault::kCharacter},
      {"units without separator", "{F," + style + ",0x00410x0042", TextFault::kCharacter},
      {"a zero byte inside", "{F," + style + ",0x0041" + '\0' + "/0x0042", TextFault::kStrayZero},
      {"two closing zeros", "{F," + style + ",0x0041" + '\0' + '\0', TextFault::kStrayZero},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextPage page;
    EXPECT_EQ(c.fault, DecodeText(Span(c.encoded), &page));
  }
  // Every prefix of the example either decodes or is refused; none is read past (ASan).
  for (size_t n = 0; n <= kExample.size(); ++n) {
    // Copied to a vector of exactly n bytes so that a read past the cut leaves the allocation,
    // where AddressSanitizer can see it.
    const std::vector<uint8_t> cut(kExample.begin(), kExample.begin() + static_cast<ptrdiff_t>(n));
    TextPage page;
    const TextFault fault = DecodeText(cut, &page);
    // Here n is at most the brace's position, so the brace itself is not in the prefix.
    if (n <= kExample.find('}')) {
      EXPECT_NE(TextFault::kNone, fault) << n;  // inside the header
    }
  }
}

TEST(DecodeText, KeepsOnlyWhatItIsAskedToOfAHugeText) {
  std::string encoded = "{F,,16,ffffff,F,F,F,F,F},";
  while (encoded.size() < 10'000'000) encoded += "0x0041/0x0042/,{n},";
  // Turns the trailing comma into the closing zero.
  encoded.back() = '\0';
  TextPage page;
  // The limit bounds what is stored, not what is checked: 100 units are kept and cut is set, yet
  // the rest of the string is still gone through.
  ASSERT_EQ(TextFault::kNone, DecodeText(Span(encoded), &page, 100));
  EXPECT_EQ(100u, page.text.size());
  EXPECT_TRUE(page.cut);
  EXPECT_EQ(u"AB\nAB\n", page.text.substr(0, 6));
  // A fault far past what is kept is still found.
  encoded[encoded.size() - 3] = 'x';
  EXPECT_EQ(TextFault::kCharacter, DecodeText(Span(encoded), &page, 100));
}

// Red (0x000000FF) text on a blue (0x00FF0000) background.
std::string RedText(const std::string& units, int size = 16, const std::string& font = "") {
  // Called with 0x0048 alone it gives {F,,16,ff0000,F,F,F,F,F},0x0048 and the closing zero.
  // Without units the comma is left out too and the header stands alone.
  return "{F," + font + "," + std::to_string(size) + ",ff0000,F,F,F,F,F}" +
         (units.empty() ? "" : "," + units) + '\0';
}
// The same blue is given twice: here as a record carries it, with red in the low byte, and below
// as the three bytes of a drawn pixel.
constexpr uint32_t kBlue = 0x00FF0000;
const Rgb kBlueRgb{0, 0, 255}, kRedRgb{255, 0, 0};

TEST(DrawDynamicPage, TextIsInkOfItsColourOnItsBackground) {
  ScreenImage page;
  std::string error;
  ASSERT_EQ(PageFault::kNone,
            DrawDynamicPage(1, TextRecord(RedText("0x0048"), kBlue), 48, 20, &page, &error))
      << error;
  ASSERT_EQ(48, page.width);
  ASSERT_EQ(20, page.height);
  bool solid_ink = false;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 48; ++x) {
      const Rgb p = At(page, x, y);
      // Every pixel is the background, the ink or an edge between the two.
      EXPECT_EQ(0, p[1]) << x << "," << y;
      // Blending red into blue trades one for the other, so the two add up to 255; the tolerance
      // of 1 allows for rounding.
      EXPECT_NEAR(255, p[0] + p[2], 1) << x << "," << y;
      solid_ink |= p == kRedRgb;
    }
  }
  // Without this a page of background alone would pass the loop above.
  EXPECT_TRUE(solid_ink);
  // One "H" of a 16-pixel em, from the top left.
  EXPECT_GT(InkIn(page, 0, 0, 16, 20, kBlueRgb), 20);
  EXPECT_EQ(0, InkIn(page, 20, 0, 48, 20, kBlueRgb));
}

TEST(DrawDynamicPage, LaysTextOutInsideTheArea) {
  // Each unit carries its slash, so pieces can be joined by simple addition; a slash at the very
  // end is accepted.
  const std::string h = "0x0048/";
  const std::string hhhh = h + h + h + h;
  const struct {
    const char* what;
    std::string encoded;
    int width, height;
    // A band of rows that must hold ink, and one that must not.
    int ink_from, ink_to, clear_from, clear_to;
  } cases[] = {
      {"a line break starts a second line", RedText("0x0048/,{n},0x0048", 10), 40, 30, 12, 24, 24,
       30},
      {"a line wider than the area wraps", RedText(hhhh + "0x0020/" + hhhh, 10), 40, 30, 12, 24, 24,
       30},
      {"markup characters are text", RedText("0x003c/0x0026/0x003e/0x0022", 10), 40, 30, 0, 12, 12,
       30},
      {"a face that is not installed falls back",
       RedText("0x0048", 10, "0x0022/0x003e/0x004e/0x006f/0x0070/0x0065"), 40, 30, 0, 12, 12, 30},
      {"text sits on its line, not at its ink's top", RedText("0x0078", 16), 40, 30, 5, 16, 0, 5},
      {"a size of 0 is the default em", RedText("0x0048", 0), 40, 30, 0, 16, 20, 30},
  };
  // Every case needs ink in one band of rows and none in another. At size 10 the second line falls
  // in rows 12 to 24, so ink there shows that a break or a wrap took place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenImage page;
    std::string error;
    ASSERT_EQ(PageFault::kNone,
              DrawDynamicPage(1, TextRecord(c.encoded, kBlue), c.width, c.height, &page, &error))
        << error;
    EXPECT_GT(InkIn(page, 0, c.ink_from, c.width, c.ink_to, kBlueRgb), 4);
    EXPECT_EQ(0, InkIn(page, 0, c.clear_from, c.width, c.clear_to, kBlueRgb));
  }
}

TEST(DrawDynamicPage, HostileTextIsDrawnWithinBoundsOrRefused) {
  std::string huge_text = "{F,,16,ff0000,F,F,F,F,F},";
  while (huge_text.size() < 10'000'000) huge_text += "0x0057/";
  huge_text.back() = '\0';
  std::string long_lines = "{F,,8,ff0000,F,F,F,F,F},";
  for (int i = 0; i < 200'000; ++i) long_lines += "0x0057/,{n},";
  long_lines.back() = '\0';
  const struct {
    const char* what;
    Bytes record;
    PageFault fault;
  } cases[] = {
      {"a 10 MB text", TextRecord(huge_text, kBlue), PageFault::kNone},
      {"200 000 lines", TextRecord(long_lines, kBlue), PageFault::kNone},
      {"the largest size", TextRecord(RedText("0x0057/0x0057", INT32_MAX), kBlue),
       PageFault::kNone},
      {"only spaces", TextRecord(RedText("0x0020/0x0020"), kBlue), PageFault::kNone},
      {"a malformed text", TextRecord("{F,0x00", kBlue), PageFault::kDamaged},
      {"a length past the record",
       [] {
         Bytes r = TextRecord(RedText("0x0041"), kBlue);
         // Drops the closing zero while the stated length still counts it.
         r.pop_back();
         return r;
       }(),
       PageFault::kDamaged},
      {"a record cut inside its head", Bytes(12, 0), PageFault::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenImage page;
    std::string error;
    // Kind 1 takes a text record. Well-formed text must be drawn however long or large it is, and
    // the result must still be exactly 64 by 16 pixels of three bytes.
    EXPECT_EQ(c.fault, DrawDynamicPage(1, c.record, 64, 16, &page, &error)) << error;
    if (c.fault == PageFault::kNone) {
      EXPECT_EQ(64u * 16u * 3u, page.rgb.size());
    }
  }
}

// The left and right halves may differ, which lets a test notice a picture that is mirrored or
// shifted as well as one that is wrongly scaled.
std::string SolidBmp(int w, int h, Rgb left, Rgb right) {
  std::string rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb& c = x < w / 2 ? left : right;
      rgb.append(reinterpret_cast<const char*>(c.data()), 3);
    }
  }
  return EncodeBmp(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, 3);
}

TEST(DrawDynamicPage, PicturePagesShowThePictureStretchedToTheArea) {
  ScratchDir dir;
  ScreenImage green;
  green.width = 4;
  green.height = 2;
  green.rgb.assign(4 * 2 * 3, 0);
  // Sets byte 1 of every three, the green one.
  for (size_t i = 1; i < green.rgb.size(); i += 3) green.rgb[i] = 255;
  std::string error;
  ASSERT_TRUE(SaveScreenPng(green, dir.path() / "green.png", &error)) << error;
  // Sixteen pixels of four bytes, all zero, so alpha is 0 throughout.
  const std::string transparent(4 * 4 * 4, '\0');

  const Rgb red{255, 0, 0}, yellow{255, 255, 0}, black{0, 0, 0};
  const struct {
    const char* what;
    std::string picture;
    Rgb left, right;
  } cases[] = {
      {"a BMP of the area's size, pixel for pixel", SolidBmp(16, 8, red, yellow), red, yellow},
      {"a small PNG, stretched", ReadBytes(dir.path() / "green.png"), {0, 255, 0}, {0, 255, 0}},
      {"a large BMP, shrunk", SolidBmp(160, 80, red, yellow), red, yellow},
      {"transparency shows black",
       EncodeBmp(reinterpret_cast<const uint8_t*>(transparent.data()), 4, 4, 4), black, black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenImage page;
    ASSERT_EQ(PageFault::kNone, DrawDynamicPage(0, PictureRecord(c.picture), 16, 8, &page, &error))
        << error;
    ASSERT_EQ(16, page.width);
    ASSERT_EQ(8, page.height);
    // The colours change at x = 8 of 16. The points at 3 and 12 keep clear of that edge, where
    // scaling may blend the halves.
    EXPECT_EQ(c.left, At(page, 0, 0));
    EXPECT_EQ(c.left, At(page, 3, 4));
    EXPECT_EQ(c.right, At(page, 12, 4));
    EXPECT_EQ(c.right, At(page, 15, 7));
  }
}

TEST(DrawDynamicPage, RefusesWhatItCannotShow) {
  const std::string bmp = SolidBmp(4, 4, {1, 2, 3}, {1, 2, 3});
  const struct {
    const char* what;
    uint8_t kind;
    Bytes record;
    int width, height;
    PageFault fault;
  } cases[] = {
      {"an area of no width", 0, PictureRecord(bmp), 0, 8, PageFault::kBadSize},
      {"an area past a screen", 0, PictureRecord(bmp), 8, kMaxScreenSide + 1, PageFault::kBadSize},
      {"a kind without pages", 5, PictureRecord(bmp), 8, 8, PageFault::kBadKind},
      {"bytes of no picture", 0, PictureRecord("not a picture at all"), 8, 8, PageFault::kDamaged},
      {"a picture of a format pages do not carry", 0,
       PictureRecord("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"), 8, 8,
       PageFault::kDamaged},
      {"a BMP cut short", 0, PictureRecord(bmp.substr(0, bmp.size() - 10)), 8, 8,
       PageFault::kDamaged},
      {"a length past the record", 0,
       [&] {
         Bytes r = PictureRecord(bmp);
         r.pop_back();
         return r;
       }(),
       8, 8, PageFault::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenImage page;
    std::string error;
    EXPECT_EQ(c.fault, DrawDynamicPage(c.kind, c.record, c.width, c.height, &page, &error));
    // A refusal must come with a message as well as the fault.
    EXPECT_FALSE(error.empty());
  }
}

TEST(DrawDynamicPage, PagesTheCardFetchesAreLabelledFrames) {
  // Kinds 2 and 3 do not hold what they show, so the page drawn is a light frame one pixel wide
  // around a dark field with a label. A record of zeros is enough to draw it.
  for (const uint8_t kind : {2, 3}) {
    SCOPED_TRACE(kind);
    ScreenImage page;
    std::string error;
    ASSERT_EQ(PageFault::kNone, DrawDynamicPage(kind, Bytes(180, 0), 64, 24, &page, &error));
    EXPECT_EQ((Rgb{200, 200, 200}), At(page, 0, 0));
    EXPECT_EQ((Rgb{200, 200, 200}), At(page, 63, 23));
    EXPECT_EQ((Rgb{48, 48, 48}), At(page, 1, 1));
    EXPECT_GT(InkIn(page, 2, 2, 62, 22, {48, 48, 48}), 10);  // the label
  }
}

TEST(PasteScreen, CutsAtTheScreensEdges) {
  ScreenImage screen, picture;
  screen.width = 4;
  screen.height = 3;
  screen.rgb.assign(4 * 3 * 3, 0);
  picture.width = 3;
  picture.height = 2;
  picture.rgb.assign(3 * 2 * 3, 9);
  // Only the left two pixels of the picture's top row fall on the screen, in columns 2 and 3 of
  // the last row.
  PasteScreen(picture, 2, 2, &screen);    // right and bottom cut
  // Only picture pixel (2, 1) is left, and it lands on (0, 0).
  PasteScreen(picture, -2, -1, &screen);  // left and top cut
  PasteScreen(picture, 9, 0, &screen);    // wholly off
  const char* expected[] = {"9...", "....", "..99"};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Rgb want = expected[y][x] == '9' ? Rgb{9, 9, 9} : Rgb{0, 0, 0};
      EXPECT_EQ(want, At(screen, x, y)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace solvane::composition
