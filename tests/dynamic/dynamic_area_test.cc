/*
 * Pins the byte layout of dynamic-area documents by building areas in memory and comparing the
 * output with literal bytes; nothing is sent. Areas are made from fixed settings, take pages
 * through their add calls, and give up the result as one flat document or as shared pieces.
 * Offsets in the checks count from a 33-byte header, after which the page records follow back to
 * back. The text encoder is tested alone first, so that the page tests can use its output as their
 * expected value.
 */
#include "solvane/dynamic/dynamic_area.h"

#include <memory>

#include <gtest/gtest.h>

#include "solvane/util/bytes.h"

namespace solvane::dynamic {
namespace {

std::string Ascii(const Bytes& b, size_t from, size_t n) {
  return std::string(b.begin() + from, b.begin() + from + n);
}

TEST(EncodeText, TheWorkedExample) {
  // The colour goes out low byte first, so 0x000000FF becomes "ff0000", and the five flags become
  // T or F in order.
  TextStyle style{u"Arial", 12, 0x000000FF, {true, false, false, false, false}};
  // The closing zero byte is added apart because building a string from a literal stops at the
  // first zero, which would leave 84 bytes instead of 85.
  const std::string expected =
      std::string(
          "{F,0x0041/0x0072/0x0069/0x0061/0x006c,12,ff0000,T,F,F,F,F},0x0041/0x0042/,{n},"
          "0x0043") +
      '\0';
  EXPECT_EQ(85u, expected.size());
  EXPECT_EQ(expected, EncodeText(style, u"AB\nC"));
}

TEST(EncodeText, Edges) {
  const struct {
    const char* what;
    std::u16string font;
    std::u16string text;
    // Empty text gets neither the comma after the header nor the closing zero byte; the other two
    // cases have both.
    std::string expected;
  } cases[] = {
      {"empty text: the header alone", u"Ab", u"", "{F,0x0041/0x0062,-3,563412,F,F,F,F,F}"},
      {"ending in a line feed", u"A", u"x\n",
       std::string("{F,0x0041,-3,563412,F,F,F,F,F},0x0078/,{n}") + '\0'},
      {"one-character font has no separator", u"\u5B8B", u"y",
       std::string("{F,0x5b8b,-3,563412,F,F,F,F,F},0x0079") + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextStyle style{c.font, -3, 0x00123456, {}};
    EXPECT_EQ(c.expected, EncodeText(style, c.text));
  }
}

// Nearly every byte differs from its neighbours, so a swapped field or a wrong byte order shows up
// in the comparison.
AreaSettings Settings(uint8_t kind) {
  AreaSettings s;
  s.number = 7;
  s.x = 0x0102;
  s.y = 0x0304;
  s.width = 0x0506;
  s.height = 0x0708;
  s.setting_a = 0x09;
  s.setting_b = 0x0A;
  s.setting_c = 0x0C0B;
  s.setting_d = 0x0D;
  s.setting_e = 0x0E;
  s.setting_f = 0x100F;
  s.page_kind = kind;
  s.reference_word = 0x1211;
  return s;
}

TEST(DynamicArea, HeaderBytes) {
  DynamicArea text_area(Settings(kTextPage));
  const Bytes expected = {
      1,    0,    27,   0,    0,    0,  // format, length minus 6
      7,    0x02, 0x01, 0x04, 0x03, 0x06, 0x05,      0x08, 0x07, 0x09,
      0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,      0,    0,  // the reference word is dropped for
                                                               // content kinds
      0,    0,    0,    0,    0,    0,    kTextPage, 0};
  EXPECT_EQ(expected, text_area.Document());
  DynamicArea ref_area(Settings(kTextReferencePage));
  Bytes doc = ref_area.Document();
  // The same word that was zero for a text page is kept for a reference page, at offset 23.
  EXPECT_EQ(0x1211, util::GetLe16(&doc[6 + 17]));
}

TEST(DynamicArea, PictureReferencePagesAndSchemes) {
  DynamicArea area(Settings(kPictureReferencePage));
  EXPECT_EQ(1u, area.AddPictureReferencePage({0x2211, 3, 4}, "tag-longer-than-8", "user", "pass",
                                             "https://example.test/a.png"));
  EXPECT_EQ(2u, area.AddPictureReferencePage({}, "t", "", "", "ftp://relay/b.png"));
  EXPECT_EQ(3u, area.AddPictureReferencePage({}, "t", "", "", "file:///c.png"));
  Bytes doc = area.Document();
  // Each reference record has a fixed 182 bytes whatever its strings hold: 33 + 3 * 182 = 579. The
  // length field leaves out the first 6 bytes, hence 573.
  ASSERT_EQ(579u, doc.size());
  EXPECT_EQ(573u, util::GetLe32(&doc[2]));
  EXPECT_EQ(3, doc[6 + 26]);  // page count byte
  const size_t first = 33;
  EXPECT_EQ((Bytes{0, 0, 0x11, 0x22, 3, 4, 0, 1, 1}), Bytes(&doc[first], &doc[first + 9]));
  EXPECT_EQ("tag-long", Ascii(doc, first + 9, 8));  // cut at eight bytes, no terminator
  // The length counts what follows it: 182 - 21 = 161, starting with the scheme byte.
  EXPECT_EQ(161u, util::GetLe32(&doc[first + 17]));
  const struct {
    size_t page;
    uint8_t scheme;
  } schemes[] = {{0, 1}, {1, 0}, {2, 0}};
  for (const auto& s : schemes) {
    const size_t at = first + 182 * s.page;
    EXPECT_EQ(s.page, util::GetLe16(&doc[at]));
    EXPECT_EQ(s.scheme, doc[at + 21]) << "page " << s.page;
  }
  // Reading these as C strings also requires a zero after each value. The fields start at 22, 38
  // and 54 within the record.
  EXPECT_EQ("user", std::string(reinterpret_cast<const char*>(&doc[first + 22])));
  EXPECT_EQ("pass", std::string(reinterpret_cast<const char*>(&doc[first + 38])));
  EXPECT_EQ("https://example.test/a.png",
            std::string(reinterpret_cast<const char*>(&doc[first + 54])));
}

TEST(DynamicArea, TextAndPicturePages) {
  DynamicArea text_area(Settings(kTextPage));
  TextStyle style{u"Arial", 12, 0x000000FF, {true, false, false, false, false}};
  ASSERT_EQ(1u, text_area.AddTextPage({5, 6, 7}, 0x00112233, 0x44, style, u"AB\nC"));
  Bytes doc = text_area.Document();
  ASSERT_EQ(33u + 19 + 85, doc.size());
  EXPECT_EQ((Bytes{0, 0, 5, 0, 6, 7, 0, 1, 1, 0x01, 0x33, 0x22, 0x11, 0xFF, 0x44, 85, 0, 0, 0}),
            Bytes(&doc[33], &doc[33 + 19]));
  EXPECT_EQ(EncodeText(style, u"AB\nC"), Ascii(doc, 52, 85));

  DynamicArea picture_area(Settings(kPicturePage));
  const Bytes png = {0x89, 'P', 'N', 'G', 0xA5, 0x5A};
  // The add calls return the number of pages so far, counted from 1, while the record holds an
  // index counted from 0.
  EXPECT_EQ(1u, picture_area.AddPicturePage({}, "logo", png));
  EXPECT_EQ(2u, picture_area.AddPicturePage({}, "logo", png));
  doc = picture_area.Document();
  ASSERT_EQ(33u + 2 * (21 + png.size()), doc.size());
  EXPECT_EQ(1, util::GetLe16(&doc[33 + 27]));  // the second page's number
  EXPECT_EQ(png, Bytes(&doc[33 + 21], &doc[33 + 27]));
}

TEST(DynamicArea, RefusesPagesOfAnotherKind) {
  DynamicArea area(Settings(kPicturePage));
  TextStyle style{u"A", 1, 0, {}};
  EXPECT_EQ(0u, area.AddTextPage({}, 0, 0, style, u"x"));
  EXPECT_EQ(0u, area.AddTextReferencePage({}, 0, 0, 0, "", "", "http://x"));
  EXPECT_EQ(0u, area.AddPictureReferencePage({}, "", "", "", "http://x"));
  EXPECT_EQ(33u, area.Document().size());
}

TEST(DynamicArea, AnUnknownKindCountsPagesButWritesNone) {
  DynamicArea area(Settings(5));
  // Both page types are accepted here, unlike in an area of a known kind, and raise the count byte
  // to 2 although no record is written.
  area.AddPicturePage({}, "a", Bytes(10, 1));
  area.AddTextReferencePage({}, 0, 0, 0, "", "", "ftp://x");
  Bytes doc = area.Document();
  ASSERT_EQ(33u, doc.size());
  EXPECT_EQ(2, doc[32]);
}

// A picture is copied once, into the area: the document going out shares it, and outlives
// the area when its host destroys it mid-send.
TEST(DynamicArea, TheDocumentSharesThePagesAndOutlivesTheArea) {
  auto area = std::make_unique<DynamicArea>(Settings(kPicturePage));
  const Bytes picture(1 << 20, 0x5A);
  ASSERT_EQ(1u, area->AddPicturePage({}, "p", picture));
  const Bytes whole = area->Document();
  const AreaDocument first = area->TakeDocument();
  const AreaDocument second = area->TakeDocument();
  ASSERT_EQ(1u, first.pages.size());
  // Equal pointers show that taking the document neither copies the page nor empties the area.
  EXPECT_EQ(first.pages[0].get(), second.pages[0].get());
  area.reset();
  Bytes joined;
  for (auto piece : first.Pieces()) joined.insert(joined.end(), piece.begin(), piece.end());
  EXPECT_EQ(whole, joined);
  EXPECT_EQ(whole.size(), first.size());
}

TEST(AreaPayloads, RemoveAndSave) {
  EXPECT_EQ(Bytes{0xFF}, RemoveAreaPayload(-1));
  // Area numbers are cut to their low byte: 0x1FF gives 0xFF and 258 gives 2. The leading 1 sets
  // this apart from the lone 0xFF that -1 produces.
  EXPECT_EQ((Bytes{1, 0xFF}), RemoveAreaPayload(0x1FF));
  EXPECT_EQ((Bytes{1, 3}), RemoveAreaPayload(3));
  EXPECT_EQ((Bytes{1, 2}), SaveAreaPayload(258));
}

}  // namespace
}  // namespace solvane::dynamic
