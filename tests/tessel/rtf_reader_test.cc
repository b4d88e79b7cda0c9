/*
 * Feeds short literal sources to ReadRtf and ReadPlainText and compares the Document that comes
 * back with the expected text, formatting, pictures and table rows. Where only the text matters, a
 * table of cases runs in a loop through Flat, which squeezes a document into one string, and
 * SCOPED_TRACE names the case that failed. The other tests index into paragraphs, items and rows;
 * a size asserted first ends the test there instead of letting it read past the end. The tests
 * share no state beyond constant sources, so they can run in any order. One of them also reads a
 * document from the TESSEL_TEST_DATA directory, which the build has to define.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tessel/readers.h"
#include "tests/tessel/images.h"

namespace tessel {
namespace {

// Paragraphs joined by "|", each the concatenation of its runs; a picture shows as "#".
std::string Flat(const Document& doc) {
  std::string out;
  for (size_t i = 0; i < doc.paragraphs.size(); ++i) {
    // The bar goes between paragraphs, so an empty paragraph shows as two bars in a row, and a
    // document with no paragraph looks the same as one with a single empty paragraph.
    if (i > 0) out += '|';
    for (const Item& item : doc.paragraphs[i].items) out += item.picture ? "#" : item.text;
  }
  return out;
}

// The byte cases turn on which charset applies: the current font's \fcharset comes before the
// document's \ansicpg, so after \f1 the bytes d6 d0 are one GBK character, and after \f0 the byte
// e9 is CP1252 again. A lead byte takes the next byte of text however it is written: b0 and a
// plain "a" (61) make one character, while the last b0 meets the closing brace with no trail byte
// and becomes "?".
TEST(ReadRtf, DecodesTextAndSkipsWhatIsNotShown) {
  const struct {
    const char* what;
    const char* rtf;
    const char* text;
  } cases[] = {
      {"plain paragraphs, the last one unterminated", R"({\rtf1 one\par two})", "one|two"},
      {"nothing after the last mark", R"({\rtf1 one\par})", "one"},
      {"GBK bytes by \\ansicpg936", R"({\rtf1\ansi\ansicpg936 \'d6\'d0\'ce\'c4})", "中文"},
      {"GBK bytes by the font's \\fcharset134 in a 1252 document",
       R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Arial;}{\f1\fcharset134 SimSun;}}\f1 \'d6\'d0\f0 \'e9})",
       "中é"},
      {"a GBK trail byte written as a plain character", R"({\rtf1\ansicpg936 \'b0a\'b0})", "癮?"},
      {"Big5", R"({\rtf1{\fonttbl{\f0\fcharset136 PMingLiU;}}\'a4\'a4\'a4\'e5})", "中文"},
      {"Shift_JIS", R"({\rtf1{\fonttbl{\f0\fcharset128 MS Gothic;}}\'93\'fa\'96\'7b})", "日本"},
      {"CP1252 euro and e acute", R"({\rtf1\ansi \'80\'e9})", "€é"},
      {"\\u drops one fallback character by default", R"({\rtf1 \u20013?\u25991?x})", "中文x"},
      {"\\uc2 drops two, a \'hh counting as one", R"({\rtf1\uc2 \u20013\'a1\'a1x})", "中x"},
      {"\\uc0 drops none", R"({\rtf1\uc0 \u20013 x})", "中x"},
      {"\\uc is restored at the group's end", R"({\rtf1{\uc2 a}\u20013??})", "a中?"},
      {"a negative \\u and a surrogate pair", R"({\rtf1 \u-3?\u-10179?\u-8704?})",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"a group ends the fallback count", R"({\rtf1 {\u20013}b})", "中b"},
      {"named characters and symbols",
       R"({\rtf1 a\emdash b\endash c\~d\-e\bullet\lquote\rquote\ldblquote\rdblquote\{\}\\})",
       "a—b–c\u00A0de•‘’“”{}\\"},
      {"tabs and line breaks", "{\\rtf1 a\\tab b\\line c\tz}", "a\tb\nc\tz"},
      {"raw line ends are not text", "{\\rtf1 a\r\nb}", "ab"},
      {"skipped destinations",
       R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\stylesheet{\s0 Normal;}})"
       R"({\info{\title T}}{\*\generator G;}{\*\unknown U}{\header H}x})",
       "x"},
      {"field results kept, instructions dropped",
       R"({\rtf1{\field{\*\fldinst HYPERLINK "u"}{\fldrslt link}}})", "link"},
      {"table cells kept in order, each its own paragraph",
       R"({\rtf1\trowd\cellx100\cellx200\intbl a\cell b\cell\row\pard c})", "a|b|c"},
      {"unknown control words are ignored", R"({\rtf1 \foo12 a\bar b})", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT rather than ASSERT, so one failing case does not hide those after it.
    EXPECT_EQ(c.text, Flat(ReadRtf(c.rtf)));
  }
}

// A UTF-8 document used to hand the layout text that is no UTF-8: iconv takes the old 4- to
// 6-byte forms of values past U+10FFFF as they stand.
TEST(ReadRtf, Utf8DocumentsGiveOnlyWellFormedText) {
  // Each byte that cannot be part of a well-formed character gives one "?" of its own: four for f4
  // 90 80 80, five for the 5-byte form, and one plus three for the stray 80 and the surrogate ed
  // a0 80. In the last case only f5 is replaced; the characters on both sides of it survive.
  const struct {
    const char* what;
    const char* rtf;
    const char* text;
  } cases[] = {
      {"a 4-byte form past U+10FFFF", R"({\rtf1\ansicpg65001 a\'f4\'90\'80\'80b})", "a????b"},
      {"a 5-byte form", R"({\rtf1\ansicpg65001 \'fb\'80\'80\'80\'80})", "?????"},
      {"a stray continuation byte and a surrogate", R"({\rtf1\ansicpg65001 \'80\'ed\'a0\'80})",
       "????"},
      {"well-formed text beside them", R"({\rtf1\ansicpg65001 \'e4\'b8\'ad\'f5\'f0\'9f\'98\'80})",
       "中?\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, Flat(ReadRtf(c.rtf)));
  }
}

// A Korean document ending in an invalid byte pair used to send the decoder on past the end of
// the text: glibc's CP949 takes the pair before it reports it, and the decoder skipped a byte
// more.
TEST(ReadRtf, AnInvalidPairAtTheEndOfKoreanTextIsOneQuestionMark) {
  // The bad pair a2 e8 is replaced as a unit, unlike the byte-by-byte replacement expected of
  // UTF-8.
  EXPECT_EQ("a?", Flat(ReadRtf(R"({\rtf1\ansicpg949 a\'a2\'e8})")));
  // Here a valid pair comes first: b0 a1 is U+AC00, the three bytes EA B0 80, and must not be lost
  // with the pair after it.
  EXPECT_EQ("\xEA\xB0\x80?", Flat(ReadRtf(R"({\rtf1\ansicpg949 \'b0\'a1\'a2\'e8})")));
}

// Follows the format through two nested groups. Each change of format starts a new run, so the
// letters a to f land in six items: b and d belong to the outer group, c to the inner one, and e
// and f come after both have closed.
TEST(ReadRtf, CharacterFormattingFollowsGroups) {
  const Document doc =
      ReadRtf(R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset134 \'cb\'ce\'cc\'e5;}})"
              R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
              R"(a{\b\i\fs48\f1\cf1\highlight2 b{\b0\ul\strike\super c}d}\cf1\cb2\sub e\plain f})");
  ASSERT_EQ(1u, doc.paragraphs.size());
  const auto& items = doc.paragraphs[0].items;
  ASSERT_EQ(6u, items.size());
  const CharFormat& a = items[0].format;
  EXPECT_EQ("a", items[0].text);
  EXPECT_EQ("Arial", a.font);
  // Sizes are in half points: with no \fs the text is 12 pt.
  EXPECT_EQ(24, a.half_points);
  EXPECT_FALSE(a.bold || a.italic || a.underline || a.strike || a.colour || a.background);

  const CharFormat& b = items[1].format;
  EXPECT_EQ("b", items[1].text);
  EXPECT_EQ("宋体", b.font) << "font names decode in their own charset";
  EXPECT_TRUE(b.bold && b.italic);
  EXPECT_EQ(48, b.half_points);
  // The fallback 1 is neither expected colour, so a colour that was never set fails here. Index 1
  // is the first colour written out, because the empty entry before the first semicolon of
  // \colortbl is index 0, the automatic colour.
  EXPECT_EQ(0xFF0000u, b.colour.value_or(1));
  EXPECT_EQ(0x0000FFu, b.background.value_or(1));

  const CharFormat& c = items[2].format;
  // \b0 switches off bold alone; the italic comes from the group around it.
  EXPECT_FALSE(c.bold);
  EXPECT_TRUE(c.italic && c.underline && c.strike);
  EXPECT_EQ(Script::kSuper, c.script);

  EXPECT_EQ("d", items[3].text);
  EXPECT_TRUE(items[3].format == b) << "the inner group's changes end with it";

  const CharFormat& e = items[4].format;
  EXPECT_EQ(Script::kSub, e.script);
  EXPECT_EQ(0xFF0000u, e.colour.value_or(1));
  // \cb2 sets the same field as \highlight2 did for b.
  EXPECT_EQ(0x0000FFu, e.background.value_or(1));

  // Comparing with a default CharFormat catches any attribute that \plain leaves behind. The font
  // is the exception: it goes back to font 0, Arial, and not to an empty name.
  CharFormat plain;
  plain.font = "Arial";
  EXPECT_TRUE(items[5].format == plain) << "\\plain resets all";
}

TEST(ReadRtf, AutomaticColourAndUnderlineOff) {
  const Document doc =
      ReadRtf(R"({\rtf1{\colortbl;\red255\green0\blue0;}\cf1\ul a\cf0\ulnone b\cf7 c})");
  const auto& items = doc.paragraphs.at(0).items;
  // Two items and not three: b has no colour because of \cf0 and c because index 7 is past the
  // table, so their formats are equal and the text joins into one run.
  ASSERT_EQ(2u, items.size());
  EXPECT_TRUE(items[0].format.colour && items[0].format.underline);
  EXPECT_EQ("bc", items[1].text) << "\\cf0 and a colour past the table are automatic";
  EXPECT_FALSE(items[1].format.colour || items[1].format.underline);
}

TEST(ReadRtf, ParagraphFormattingLastsUntilPard) {
  const Document doc = ReadRtf(
      R"({\rtf1\qc\li720\ri360\fi-180\sb240\sa120\sl360\slmult1 a\par b\par\pard\qr c\par\qj d})");
  ASSERT_EQ(4u, doc.paragraphs.size());
  const ParaFormat& a = doc.paragraphs[0].format;
  EXPECT_EQ(Align::kCentre, a.align);
  EXPECT_EQ(720, a.left_indent);
  EXPECT_EQ(360, a.right_indent);
  EXPECT_EQ(-180, a.first_indent);
  EXPECT_EQ(240, a.space_before);
  EXPECT_EQ(120, a.space_after);
  // With \slmult1 the value counts in 240ths of a line, so 360 is one and a half lines; without
  // the flag the same number would be a distance in twips, which is why both fields are checked.
  EXPECT_EQ(360, a.line_spacing);
  EXPECT_TRUE(a.line_multiple);
  // \par ends the paragraph but keeps its settings for the next one.
  EXPECT_TRUE(doc.paragraphs[1].format == a);
  // Everything but the alignment must be back at its default, so \pard has cleared the indents,
  // the spacing and the \slmult1 flag along with \qc.
  EXPECT_TRUE(doc.paragraphs[2].format == ParaFormat{.align = Align::kRight});
  // No \pard stands before \qj: it simply replaces the \qr carried over from c.
  EXPECT_EQ(Align::kJustify, doc.paragraphs[3].format.align);
}

// A marker is expected as text at the front of its paragraph, followed by a tab, whether the
// document spells it out (\listtext, \pntext) or only describes it (\pn).
TEST(ReadRtf, ListMarkersComeBeforeTheFirstRun) {
  // Decimal numbers with "." after them. Cases that repeat this group describe identical
  // numbering, which is what lets the count run on across a \pard.
  const std::string pn = R"({\*\pn\pnlvlbody\pndec{\pntxta .}})";
  // The count depends on what lies between two numbered paragraphs: nothing gives 1, 2; a plain
  // paragraph starts again at 1; a \pnlvlcont paragraph shows no marker but keeps the count, so
  // the next is 2. Letters double after z, so 27 is aa and 28 is bb. Roman 1994 is M, CM, XC, IV,
  // and 0, which has no roman form, falls back to the digit.
  const struct {
    const char* what;
    std::string rtf;
    const char* text;
  } cases[] = {
      {"\\listtext", R"({\rtf1\li720\fi-360{\listtext\pard\plain 1.\tab}a})", "1.\ta"},
      {"Word's Symbol bullet", R"({\rtf1{\fonttbl{\f3\fcharset2 Symbol;}}{\listtext\f3\'b7\tab}a})",
       "•\ta"},
      {"\\pntext, and its \\pn adds no second marker", R"({\rtf1{\pntext 1.\tab})" + pn + "a}",
       "1.\ta"},
      {"a bullet from \\pntxtb", R"({\rtf1{\*\pn\pnlvlblt{\pntxtb\u8226?}}a})", "•\ta"},
      {"a bullet with no text of its own", R"({\rtf1{\*\pn\pnlvlblt}a})", "•\ta"},
      {"numbers count up while the \\pn lasts",
       R"({\rtf1{\*\pn\pnlvlbody\pndec\pnstart3{\pntxta .}}a\par b\par c})", "3.\ta|4.\tb|5.\tc"},
      {"and across paragraphs numbered alike", R"({\rtf1\pard)" + pn + R"(a\par\pard)" + pn + "b}",
       "1.\ta|2.\tb"},
      {"a paragraph not numbered starts them again",
       R"({\rtf1\pard)" + pn + R"(a\par\pard c\par)" + pn + "d}", "1.\ta|c|1.\td"},
      {"\\pntext paragraphs count too", R"({\rtf1{\pntext 1.\tab})" + pn + R"(a\par b})",
       "1.\ta|2.\tb"},
      {"upper letters", R"({\rtf1{\*\pn\pnlvlbody\pnucltr\pnstart2{\pntxtb (}{\pntxta )}}a})",
       "(B)\ta"},
      {"lower letters past z", R"({\rtf1{\*\pn\pnlvlbody\pnlcltr\pnstart28}a})", "bb\ta"},
      {"upper roman", R"({\rtf1{\*\pn\pnlvlbody\pnucrm\pnstart1994}a})", "MCMXCIV\ta"},
      {"lower roman", R"({\rtf1{\*\pn\pnlvlbody\pnlcrm\pnstart4}a})", "iv\ta"},
      {"no roman for nought", R"({\rtf1{\*\pn\pnlvlbody\pnucrm\pnstart0}a})", "0\ta"},
      {"a continued item has no number and keeps the count",
       R"({\rtf1\pard)" + pn + R"(a\par\pard{\*\pn\pnlvlcont}b\par\pard)" + pn + "c}",
       "1.\ta|b|2.\tc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, Flat(ReadRtf(c.rtf)));
  }
}

TEST(ReadRtf, TabStopsLastUntilPard) {
  const Document doc =
      ReadRtf(R"({\rtf1\deftab709\tx300\tqr\tldot\tx900\tb600\tqc\tx300 a\par b\par\pard c})");
  // \deftab belongs to the document, not to the paragraph, so \pard has no effect on it.
  EXPECT_EQ(709, doc.default_tab);
  ASSERT_EQ(3u, doc.paragraphs.size());
  // The stops are expected in order of position, though the source gives 900 before 600. \tqr and
  // \tldot apply to the next stop only: the one at 900 is right-aligned with dots, and the bar at
  // 600 and the later stop at 300 have no leader.
  const std::vector<TabStop> stops = {
      {300, TabKind::kCentre, TabLeader::kNone},  // a second stop at 300 replaces the first
      {600, TabKind::kBar, TabLeader::kNone},
      {900, TabKind::kRight, TabLeader::kDots},
  };
  EXPECT_TRUE(doc.paragraphs[0].format.tabs == stops);
  EXPECT_TRUE(doc.paragraphs[1].format.tabs == stops);
  EXPECT_TRUE(doc.paragraphs[2].format.tabs.empty());
}

TEST(ReadRtf, PageSettings) {
  // With no \vertal word the page is centred, whereas RTF's own default is the top.
  EXPECT_EQ(VerticalAlign::kCentre, ReadRtf(R"({\rtf1 a})").vertical);
  EXPECT_EQ(VerticalAlign::kTop, ReadRtf(R"({\rtf1\sectd\vertalt a})").vertical);
  EXPECT_EQ(VerticalAlign::kBottom, ReadRtf(R"({\rtf1\vertalb a})").vertical);
  EXPECT_EQ(VerticalAlign::kCentre, ReadRtf(R"({\rtf1\vertalc a})").vertical);

  EXPECT_FALSE(ReadRtf(R"({\rtf1 a})").background);
  // The fill colour is a COLORREF, 0x00BBGGRR: 0x0000FF is red.
  const Document red =
      ReadRtf(R"({\rtf1{\*\background{\shp{\*\shpinst\shpleft0\shptop0{\sp{\sn fFilled}{\sv 1}})"
              R"({\sp{\sn fillColor}{\sv 255}}}}}a})");
  // 255 is 0x0000FF with red in the low byte, so it must be swapped round to 0xFF0000.
  EXPECT_EQ(0xFF0000u, red.background.value_or(0));
  // The property names and values inside the shape must not turn up as text.
  EXPECT_EQ("a", Flat(red));
}

TEST(ReadRtf, Pictures) {
  const std::string png = testing::SolidPng(4, 2, 0xFF0000);
  const Document doc = ReadRtf(
      "{\\rtf1 a{\\pict{\\*\\blipuid 0123}\\pngblip\\picw4\\pich2\\picwgoal1500\\pichgoal750"
      "\\picscalex50 " +
      testing::Hex(png) +
      "}b{\\*\\shppict{\\pict\\jpegblip\\picwgoal30\\pichgoal45 ffd8}}"
      "{\\nonshppict{\\pict\\wmetafile8 0102}}{\\pict\\wmetafile8 0102}"
      "{\\pict\\pngblip\\bin3 \x01}\x02\x03}c}");
  // The marks are the PNG, the JPEG inside \shppict and the \bin picture. The \nonshppict copy and
  // the metafile leave nothing behind, not even an empty item.
  EXPECT_EQ("a#b##c", Flat(doc));
  const auto& items = doc.paragraphs.at(0).items;
  ASSERT_EQ(6u, items.size());
  const Picture& p = *items[1].picture;
  EXPECT_EQ(PictureKind::kPng, p.kind);
  // Equal to the last byte, so the digits of the nested \blipuid group have not run into the
  // picture's data.
  EXPECT_EQ(png, p.data);
  // 1500 twips at 15 a pixel are 100 pixels, halved by \picscalex50. The height, 750 twips, has no
  // scale of its own and stays at 50.
  EXPECT_EQ(50, p.width) << "1500 twips scaled to 50%";
  EXPECT_EQ(50, p.height);
  const Picture& j = *items[3].picture;
  EXPECT_EQ(PictureKind::kJpeg, j.kind);
  EXPECT_EQ("\xFF\xD8", j.data);
  EXPECT_EQ(2, j.width);
  EXPECT_EQ(3, j.height);
  // The brace among the three raw bytes must not close the group. The length is given so that
  // exactly these three bytes are compared; the byte 03 after them is not data.
  EXPECT_EQ(std::string("\x01}\x02", 3), items[4].picture->data) << "\\bin bytes are raw";
}

TEST(ReadRtf, MalformedInputEndsCleanly) {
  // The x lies deeper than the bound and is dropped, yet b must still show: the braces past the
  // bound have to be counted, or the closing ones would end the document early.
  const std::string deep =
      "{\\rtf1 a" + std::string(100000, '{') + "x" + std::string(100000, '}') + "b}";
  const struct {
    const char* what;
    // A std::string and not a char pointer, because one case holds a NUL: its 13 bytes are passed
    // with their length, where a pointer would end at the NUL.
    std::string rtf;
    const char* text;
  } cases[] = {
      {"truncated inside a group", R"({\rtf1 abc{\b de)", "abcde"},
      {"stray closing braces", R"(}}{\rtf1 a}}}b)", "a|b"},
      {"nesting deeper than the bound", deep, "ab"},
      {"huge numbers", R"({\rtf1\fs99999999999999999999\li-99999999999999 a\u99999999999 b})",
       "a\xEF\xBF\xBF"},
      {"\\bin longer than the file", R"({\rtf1 a\bin99999999999 xyz)", "a"},
      {"picture data cut short: kept as far as it goes", R"({\rtf1 a{\pict\pngblip 89504e4)", "a#"},
      {"a control word cut short", R"({\rtf1 a\)", "a"},
      {"a hex escape cut short", R"({\rtf1 a\'4)", "a"},
      {"a bad hex escape", R"({\rtf1 a\'zzb})", "azzb"},
      {"an overlong control word", "{\\rtf1 a\\" + std::string(5000, 'q') + "1 b}", "ab"},
      {"NUL and control bytes", std::string("{\\rtf1 a\0\x01 b}", 13), "a b"},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.text, Flat(ReadRtf(c.rtf)));
  }
  const Document big = ReadRtf(
      R"({\rtf1\li99999999\fi-99999999{\pict\pngblip\picscalex10000\picwgoal99999999 89}})");
  // Out-of-range values are clamped, not wrapped or ignored, and the sign is kept.
  EXPECT_EQ(100000, big.paragraphs.at(0).format.left_indent);
  EXPECT_EQ(-100000, big.paragraphs.at(0).format.first_indent);
  // 99999999 twips are about 6.7 million pixels before the scale of 10000% multiplies them by 100,
  // so the arithmetic must not overflow before the width is cut to 32767.
  EXPECT_EQ(32767, big.paragraphs.at(0).items.at(0).picture->width);
  EXPECT_EQ(2000, ReadRtf(R"({\rtf1\fs99999 a})").paragraphs.at(0).items.at(0).format.half_points);
}

TEST(ReadPlainText, OneParagraphPerLine) {
  // \r\n counts as one line end, the empty line is an empty paragraph, and the final \n opens no
  // further one.
  EXPECT_EQ("a||b", Flat(ReadPlainText("a\r\n\nb\n")));
  EXPECT_EQ("", Flat(ReadPlainText("")));
}

// A two-level list as Word writes it: level 1 "1." at \li720, level 2 "1.a)" at \li1440, and a
// bullet list in the Symbol font.
constexpr char kListTable[] =
    R"({\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}{\f2 Wingdings;}})"
    R"({\*\listtable{\list{\listlevel\levelnfc0\levelstartat1{\leveltext\'02\'00.;}\fi-360\li720})"
    R"({\listlevel\levelnfc4\levelstartat1{\leveltext\'04\'00.\'01);}\fi-360\li1440}\listid7})"
    R"({\list{\listlevel\levelnfc23{\leveltext\'01\u-3913 ?;}\f1\fi-360\li720})"
    R"({\listlevel\levelnfc23\levelfollow1{\leveltext\'01\'a7;}\f2\fi-360\li1440}\listid8}})"
    R"({\listoverridetable{\listoverride\listid7\ls1}{\listoverride\listid8\ls2}})";

// In a \leveltext the first byte is the length, and a byte 00 or 01 stands for the current number
// of that level: 04 00 . 01 ) is four characters, and gives 1.a) when level 0 is at 1 and level 1
// at its first letter. \ls finds the list through the override table, so \ls2 leads to list 8, and
// \ls9, which is not there, gives no marker.
TEST(ReadRtf, ListItemsWithoutMarkerTextAreNumberedFromTheListTable) {
  const Document doc = ReadRtf(std::string("{\\rtf1") + kListTable +
                               R"(\pard\ls1 one\par\pard\ls1\ilvl1 sub\par\pard\ls1\ilvl1 sub\par)"
                               R"(\pard plain\par\pard\ls1 two\par\pard\ls1\ilvl1 sub\par)"
                               R"(\pard\ls2 dot\par\pard\ls2\ilvl1 square\par)"
                               R"(\pard\ls1{\listtext 9.\tab}own\par\pard\ls9 unknown\par})");
  EXPECT_EQ(
      "1.\tone|1.a)\tsub|1.b)\tsub|plain|2.\ttwo|2.a)\tsub|\u2022\tdot|\u25AA square|9.\town|"
      "unknown",
      Flat(doc))
      << "numbers count on past other paragraphs, a level restarts under a new item, Symbol "
         "and Wingdings bullets become Unicode, and a \\listtext of its own wins";
  ASSERT_EQ(10u, doc.paragraphs.size());
  // The paragraph has no \li of its own, so the 720 can only come from the list level.
  EXPECT_EQ(720, doc.paragraphs[0].format.left_indent) << "the level's indents";
  EXPECT_EQ(-360, doc.paragraphs[0].format.first_indent);
  EXPECT_EQ(1440, doc.paragraphs[1].format.left_indent);
  EXPECT_EQ("Arial", doc.paragraphs[6].items[0].format.font)
      << "the bullet in the text's face, not Symbol";

  const Document own = ReadRtf(std::string("{\\rtf1") + kListTable + R"(\pard\li300\ls1 a\par})");
  // \li300 stands before \ls1, so joining the list must not overwrite an indent that is already
  // set.
  EXPECT_EQ(300, own.paragraphs.at(0).format.left_indent) << "the paragraph's own \\li wins";
}

TEST(ReadRtf, PnMarkersTakeTheirOwnFontAndSize) {
  const Document doc =
      ReadRtf(R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}{\f2 Courier New;}})"
              R"({\*\pn\pnlvlblt\pnf1\pnfs40{\pntxtb\'b7}}a\par)"
              R"(\pard{\*\pn\pnlvlbody\pndec\pnf2\pnfs16{\pntxta .}}b\par})");
  ASSERT_EQ(2u, doc.paragraphs.size());
  // The marker is an item of its own, ahead of the text, since its font and size can differ from
  // the text's.
  const Item& bullet = doc.paragraphs[0].items.at(0);
  EXPECT_EQ("\u2022\t", bullet.text) << "the Symbol font's bullet";
  // \pnfs counts in half points as \fs does, so this is 20 pt.
  EXPECT_EQ(40, bullet.format.half_points);
  const Item& number = doc.paragraphs[1].items.at(0);
  EXPECT_EQ("1.\t", number.text);
  EXPECT_EQ("Courier New", number.format.font);
  EXPECT_EQ(16, number.format.half_points);
}

// Word 97 and later: the row's definition before its cells and again before \row, a nested
// table whose cells are \nestcell paragraphs with their definition in \nesttableprops, and a
// \nonesttables paragraph for readers that do not nest.
constexpr char kWordTable[] =
    R"({\rtf1\ansi{\colortbl;\red255\green0\blue0;}before\par)"
    R"(\trowd\irow0\trgaph108\trleft-108\trpaddl108\trpaddr108\trpaddfl3\trpaddfr3)"
    R"(\clbrdrt\brdrs\brdrw10 \clbrdrb\brdrs\brdrw10\brdrcf1 \clcbpat1\cellx4320)"
    R"(\clvertalc\cellx8748)"
    R"(\pard\plain\ql\intbl {A1}{\cell }\pard\plain\intbl\itap2 {inner1\nestcell}{inner2\nestcell})"
    R"({\*\nesttableprops\trowd\trgaph108\cellx2000\cellx4000\nestrow}{\nonesttables\par})"
    R"(\pard\plain\intbl\itap1 {\cell }\pard\plain\intbl)"
    R"({\trowd\irow0\trgaph108\trleft-108\trpaddl108\trpaddr108\trpaddfl3\trpaddfr3)"
    R"(\clbrdrt\brdrs\brdrw10 \clbrdrb\brdrs\brdrw10\brdrcf1 \clcbpat1\cellx4320)"
    R"(\clvertalc\cellx8748\row }\pard\plain after\par})";

TEST(ReadRtf, TableRowsAsWordAndLibreOfficeWriteThem) {
  const Document word = ReadRtf(kWordTable);
  // The empty paragraph before "after" is the end of the outer cell, which holds nothing after its
  // nested table. The \par in \nonesttables must be skipped, or there would be one more.
  EXPECT_EQ("before|A1|inner1|inner2||after", Flat(word));
  // One row, though the source has three \trowd: the definition repeated before \row describes the
  // same row, and the nested table's row is not listed.
  ASSERT_EQ(1u, word.rows.size());
  const TableRow& row = word.rows[0];
  // first and last are a half-open range of paragraph indices: 1 to 5 takes in A1, inner1, inner2
  // and the empty paragraph, and leaves out "before" (0) and "after" (5).
  EXPECT_EQ(1u, row.first);
  EXPECT_EQ(5u, row.last);
  EXPECT_EQ(-108, row.left);
  EXPECT_EQ(108, row.gap);
  EXPECT_EQ(108, row.pad_left);
  ASSERT_EQ(2u, row.cells.size());
  EXPECT_EQ(4320, row.cells[0].format.right);
  EXPECT_EQ((std::pair<size_t, size_t>(1, 2)),
            std::make_pair(row.cells[0].first, row.cells[0].last));
  // The cell ranges meet without a gap, 1 to 2 and then 2 to 5, and together cover the row.
  EXPECT_EQ((std::pair<size_t, size_t>(2, 5)),
            std::make_pair(row.cells[1].first, row.cells[1].last))
      << "the nested cells are paragraphs of the outer one";
  EXPECT_EQ(10, row.cells[0].format.borders.top.width);
  EXPECT_EQ(std::optional<Rgb>(0xFF0000), row.cells[0].format.borders.bottom.colour);
  EXPECT_EQ(std::optional<Rgb>(0xFF0000), row.cells[0].format.shading);
  EXPECT_EQ(CellAlign::kCentre, row.cells[1].format.align);
  // -1 marks a paragraph outside any row.
  EXPECT_EQ(-1, word.paragraphs[5].row);

  // Made by LibreOffice 7.4 from timetable.html.
  std::ifstream in(std::string(TESSEL_TEST_DATA) + "/timetable.rtf", std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration. If the file cannot be opened the string is empty, and the row count below is what
  // fails.
  const std::string lo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Document doc = ReadRtf(lo);
  ASSERT_EQ(4u, doc.rows.size());
  // Right edges measured along the row, not widths: the middle cell is 3855 - 1335 = 2520 twips
  // wide.
  const std::vector<int> rights = {1335, 3855, 5190};
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(rights[k], doc.rows[0].cells.at(k).format.right);
  EXPECT_EQ(std::optional<Rgb>(0xFFFF00), doc.rows[0].cells[0].format.shading);
  EXPECT_EQ(CellAlign::kBottom, doc.rows[0].cells[2].format.align);
  EXPECT_EQ(60, doc.rows[0].cells[0].format.pad_left) << "\\clpadt, which is the left padding";
  EXPECT_TRUE(doc.rows[2].cells.at(1).format.vertical_first);
  EXPECT_TRUE(doc.rows[3].cells.at(2).format.vertical_merged);
  // after_row means that a row comes directly before this one, and before_row that one follows:
  // the first row lacks the former and the last row the latter.
  EXPECT_TRUE(doc.rows[1].after_row && doc.rows[1].before_row);
  EXPECT_FALSE(doc.rows[0].after_row);
  EXPECT_FALSE(doc.rows[3].before_row);
  const TableCell& nested = doc.rows[3].cells[0];
  std::string text;
  // Here a bar follows each item, unlike in Flat, so an empty paragraph in the cell would leave no
  // trace in the string.
  for (size_t p = nested.first; p < nested.last; ++p) {
    for (const Item& item : doc.paragraphs[p].items) text += item.text + "|";
  }
  EXPECT_EQ("11:05|in1|in2|", text);
}

}  // namespace
}  // namespace tessel
