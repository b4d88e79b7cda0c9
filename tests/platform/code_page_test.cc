#include "solvane/platform/code_page.h"

#include <gtest/gtest.h>

namespace solvane::platform {
namespace {

TEST(CodePage, RoundTripsChineseThroughGbk) {
  const std::u16string text = u"中文测试 LED";
  bool ok = false;
  std::string gbk = Utf16ToCodePage(text, "GBK", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ("\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4 LED", gbk);
  EXPECT_EQ(text, CodePageToUtf16(gbk, "GBK"));
}

TEST(CodePage, WhatDoesNotConvertBecomesAQuestionMark) {
  // One mark per character: the surrogate pair of an emoji is one character.
  EXPECT_EQ("a?b?c", Utf16ToCodePage(u"a中b\U0001F600c", "ISO-8859-1"));
  // A byte that is no GBK character on the way in.
  EXPECT_EQ(u"x?y", CodePageToUtf16("x\xFFy", "GBK"));
}

TEST(CodePage, Utf8BothWays) {
  const std::u16string text = u"Grüße 宋体 \U0001F600";
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE5\xAE\x8B\xE4\xBD\x93 \xF0\x9F\x98\x80";
  EXPECT_EQ(utf8, Utf16ToUtf8(text));
  EXPECT_EQ(text, Utf8ToUtf16(utf8));
  EXPECT_EQ(u"", Utf8ToUtf16(""));
}

TEST(CodePage, AnUnknownCodePageConvertsNothing) {
  bool ok = true;
  EXPECT_EQ("", Utf16ToCodePage(u"abc", "NO-SUCH-PAGE", &ok));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(IsKnownCodePage("NO-SUCH-PAGE"));
  EXPECT_TRUE(IsKnownCodePage("GBK"));
}

}  // namespace
}  // namespace solvane::platform
