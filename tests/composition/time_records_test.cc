// Face records as the exports build them, slot by slot.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/clock_area.h"
#include "solvane/composition/counter_area.h"
#include "solvane/composition/lunar_area.h"
#include "solvane/composition/time_area.h"
#include "tests/composition/test_files.h"
#include "tests/composition/time_faces.h"

namespace solvane::composition {
namespace {

// The paths are the same u"P" and u"M" that Closing() expects, so the two must be changed
// together. T has to be the class the handle was created as.
template <class T>
FaceRecord RecordOf(KZ_Area* handle) {
  T* area = Object<T>(handle, HandleKind::kArea);
  EXPECT_NE(nullptr, area);
  FaceRecord record = area->BuildRecord(u"P", u"M");
  return record;
}

// Each numeric parameter gets a value that shows its width: 8-bit ones carry a high byte to
// drop, flags a value other than 1, 16-bit ones bits above 16.
KZ_Area* SampleTimeArea() {
  // The position, 1 and 2, and the fifth argument, 300, have no slot in the expected table. The
  // others can be traced by value, such as -17 to slot 0x44 and 26 to slot 0x3C.
  return KZ_CreateTimeArea(1, 2, 70000, -1, 300, 0x101, 0x108, 0x11E, u"T9", 0x10A, 7, 0, -1, 0x20B,
                           2, 0, -17, 0x30C, 9, 200000, 0x40D, 1, -23, 0x50E, 3, 26, u"T27");
}

// The width 70000 keeps its low 16 bits, 70000 - 65536 = 4464, while 200000 in slot 0x50 arrives
// whole. 0x20B becomes 0x0B, and flags such as 7 and -1 become 1. The 27 slots here and the
// closing four make 31.
const std::vector<Slot> kSampleTimeSlots =
    Join({{0x00, 4464}, {0x04, -1}, {0x08, 0},      {0x0C, u"T9"}, {0x10, 0x0A}, {0x14, 1},
          {0x18, 0},    {0x1C, 1},  {0x20, 1},      {0x24, 8},     {0x28, 30},   {0x2C, 1},
          {0x30, 0x0B}, {0x34, 1},  {0x38, u"T27"}, {0x3C, 26},    {0x40, 0},    {0x44, -17},
          {0x48, 0x0C}, {0x4C, 1},  {0x50, 200000}, {0x54, 0x0D},  {0x58, 1},    {0x5C, -23},
          {0x60, 0x0E}, {0x64, 0},  {0x68, 0}},
         Closing(31));

TEST(TimeFaceRecord, CarriesEveryParameterAtItsWidth) {
  KZ_Area* area = SampleTimeArea();
  ExpectSlots(RecordOf<TimeArea>(area), kSampleTimeSlots);
  // The area was not added to a program, so its own handle is what gets destroyed.
  KZ_DestroyPlaylist(area);
}

// This export takes three parameters fewer than KZ_CreateTimeArea: 0x30C, 0x40D and 0x50E are left
// out of the call. Those are the values that fill slots 0x48, 0x54 and 0x60 in the ordinary
// record.
TEST(TimeFaceRecord, ChineseStyleDiffersOnlyInSlots48_54_60) {
  KZ_Area* area = KZ_CreateCNTimeArea(1, 2, 70000, -1, 300, 0x101, 0x108, 0x11E, u"T9", 0x10A, 7, 0,
                                      -1, 0x20B, 2, 0, -17, 9, 200000, 1, -23, 3, 26, u"T27");
  std::vector<Slot> expected = kSampleTimeSlots;
  // The expected table is derived from the ordinary one, so a change to the shared slots has to be
  // made in one place only.
  for (Slot& s : expected) {
    if (s.offset == 0x48 || s.offset == 0x54 || s.offset == 0x60) s.value = int64_t{0};
  }
  ExpectSlots(RecordOf<TimeArea>(area), expected);
  KZ_DestroyPlaylist(area);
}

// This function hides the class of the same name inside the unnamed namespace, which is why the
// tests below spell out solvane::composition::LunarArea.
KZ_Area* LunarArea(int32_t p19, const char16_t* p6, const char16_t* p21) {
  return KZ_CreateLunarArea(-3, 4, 64, 32, 0x1FF, p6, 0x107, 8, 0, 10, 0x10B, 12, 13, -14, 15, 16,
                            0, 18, p19, -20, p21);
}

TEST(LunarFaceRecord, CarriesEveryParameterAndP21OnlyWhenP19IsSet) {
  // These 22 slots do not depend on p19. With the two conditional ones they fill 0x00 to 0x5C, and
  // Closing(28) continues at 0x60. Among them 0x107 is cut to 7 and 0x10B to 11, while -14 and -20
  // keep their sign.
  const std::vector<Slot> common = {{0x00, 64}, {0x04, 32},  {0x08, 0}, {0x0C, u"0123456789"},
                                    {0x10, 7},  {0x14, 1},   {0x18, 0}, {0x1C, 1},
                                    {0x20, 0},  {0x24, 0},   {0x28, 0}, {0x2C, 1},
                                    {0x30, 11}, {0x3C, -20}, {0x40, 1}, {0x44, -14},
                                    {0x48, 1},  {0x4C, 16},  {0x50, 0}, {0x54, 18},
                                    {0x58, 0},  {0x5C, 0}};
  // The value 5 arrives as 1 in slot 0x34, so the flag is normalized and not copied. With 0 the
  // text passed as p21 must not get through, although the caller supplied it.
  const struct {
    int32_t p19;
    std::vector<Slot> conditional;
  } cases[] = {
      {5, {{0x34, 1}, {0x38, u"shown"}}},
      {0, {{0x34, 0}, {0x38, u""}}},  // an empty text, not a null pointer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p19);
    KZ_Area* area = LunarArea(c.p19, u"0123456789", u"shown");
    ExpectSlots(RecordOf<solvane::composition::LunarArea>(area),
                Join(Join(common, c.conditional), Closing(28)));
    KZ_DestroyPlaylist(area);
  }
}

// At most 259 UTF-16 units of a text arrive. When the cut would fall between the halves of a
// surrogate pair, the whole pair goes and the result is one unit shorter.
TEST(LunarFaceRecord, CopiesAreCutToTheirBufferWithoutSplittingACharacter) {
  const std::u16string a259(259, u'a');
  const std::u16string pair = u"\U0001F319";  // two UTF-16 units
  const struct {
    const char* what;
    std::u16string text, arrives;
  } cases[] = {
      {"fits exactly", a259, a259},
      {"one unit too long", a259 + u"b", a259},
      {"pair across the cut", std::u16string(258, u'a') + pair, std::u16string(258, u'a')},
      {"pair before the cut", std::u16string(257, u'a') + pair + u"b",
       std::u16string(257, u'a') + pair},
  };
  // With 258 letters before it, the pair takes units 259 and 260, so only its first half would fit
  // and 258 letters remain. With 257 letters it ends exactly at 259, and just the trailing b is
  // lost.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same text is passed as p6 and p21, with p19 set to 1 so that the second one is carried
    // too. Both copies must follow the same rule.
    KZ_Area* area = LunarArea(1, c.text.c_str(), c.text.c_str());
    FaceRecord record = RecordOf<solvane::composition::LunarArea>(area);
    EXPECT_EQ(c.arrives, SlotText(record, 0x0C));
    EXPECT_EQ(c.arrives, SlotText(record, 0x38));
    KZ_DestroyPlaylist(area);
  }
}

// This hides the CounterArea class in the same way as the lunar helper above. The parameters that
// vary are the flag p27 and the day text.
KZ_Area* CounterArea(int32_t p27, const char16_t* day_text) {
  return KZ_CreateTimeCounterArea(0, 0, 96, 48, 0, u"T6", 0x107, 8, 0, 10, 0x10B, 12, u"2030-01-01",
                                  u"08:00:00", 15, -16, 17, day_text, 19, u"h", 21, u"m", 23, u"s",
                                  25, 26, p27, -28, u"T29");
}

TEST(CounterFaceRecord, CarriesEveryParameterWithFixedWidthsAndP29OnlyWhenP27IsSet) {
  // Slots 0x4C, 0x58 and 0x64, next to the unit texts, hold 2 although no argument is 2, so they
  // are constants of the record. The list leaves out 0x78 and 0x88, which depend on p27. Together
  // they make 40 slots before the closing four.
  const std::vector<Slot> common = {{0x00, 96},
                                    {0x04, 48},
                                    {0x08, 0},
                                    {0x0C, -16},
                                    {0x10, u"T6"},
                                    {0x14, 7},
                                    {0x18, 1},
                                    {0x1C, 0},
                                    {0x20, 1},
                                    {0x24, 1},
                                    {0x28, 11},
                                    {0x2C, 0},
                                    {0x30, 0},
                                    {0x34, 1},
                                    {0x38, 1},
                                    {0x3C, 1},
                                    {0x40, 0},
                                    {0x44, 1},
                                    {0x48, u"d"},
                                    {0x4C, 2},
                                    {0x50, 1},
                                    {0x54, u"h"},
                                    {0x58, 2},
                                    {0x5C, 1},
                                    {0x60, u"m"},
                                    {0x64, 2},
                                    {0x68, 1},
                                    {0x6C, u"s"},
                                    {0x70, u"2030-01-01"},
                                    {0x74, u"08:00:00"},
                                    {0x7C, 0},
                                    {0x80, 0},
                                    {0x84, -28},
                                    {0x8C, 0},
                                    {0x90, 0},
                                    {0x94, 0},
                                    {0x98, 0},
                                    {0x9C, 0}};
  // A nonzero p27 arrives as 1 and lets u"T29" through. With 0 the text slot points at an empty
  // text, which ExpectSlots tells apart from a null slot.
  const struct {
    int32_t p27;
    std::vector<Slot> conditional;
  } cases[] = {
      {27, {{0x78, 1}, {0x88, u"T29"}}},
      {0, {{0x78, 0}, {0x88, u""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p27);
    KZ_Area* area = CounterArea(c.p27, u"d");
    ExpectSlots(RecordOf<solvane::composition::CounterArea>(area),
                Join(Join(common, c.conditional), Closing(44)));
    KZ_DestroyPlaylist(area);
  }
}

// Unit texts stop at 255 units, where the lunar texts go up to 259. The text consists of
// single-unit characters, so the cut itself is the only thing that shortens it.
TEST(CounterFaceRecord, UnitTextsAreCutToTheirShorterBuffer) {
  const std::u16string long_text(400, u'd');
  KZ_Area* area = CounterArea(1, long_text.c_str());
  EXPECT_EQ(std::u16string(255, u'd'),
            SlotText(RecordOf<solvane::composition::CounterArea>(area), 0x48));
  KZ_DestroyPlaylist(area);
}

// Parameters 6 to 56 of KZ_CreateClockArea; each one's value is its number, so a swapped slot
// shows which parameter went where. Texts are named after their numbers too.
KZ_Area* SampleClockArea(int32_t p6) {
  // Bits above a parameter's width are added to some values: 0x10A must arrive as 0x0A and 0x1000E
  // as 14. Zero is passed for the twelfth parameter, so that one flag is seen staying off.
  return KZ_CreateClockArea(5, 6, 128, 64, 0x180, p6, 7, u"T8", u"T9", 0x10A, 11, 0, 13, 0x1000E,
                            -15, 16, 17, 18, 19, 0x114, u"T21", 0x116, 23, 24, 25, 26, 27, 28, 29,
                            30, 31, 0x120, u"T33", 0x122, 35, 36, 37, 38, 39, -40, 41, 0x00FF0000u,
                            0x0000FF00u, 0xFF0000FFu, 0x12D, 0x12E, 0x12F, 48, 49, 50, 51, 52, 53,
                            54, 55, -56, u"T57");
}

// Expected numbers are sign-extended like the slots. The color 0xFF0000FF has its top bit set, so
// it goes through int32_t; as a plain positive number it would not match on a 64-bit build. The 66
// slots up to 0x104 and the closing four make 70.
std::vector<Slot> SampleClockSlots(int32_t p6) {
  return Join({{0x00, 128},
               {0x04, 64},
               {0x08, u"T57"},
               {0x0C, 0},
               {0x10, u"宋体"},
               {0x14, 12},
               {0x18, 0},
               {0x1C, 0},
               {0x20, 0},
               {0x24, 48},
               {0x28, 49},
               {0x2C, 50},
               {0x30, 51},
               {0x34, 52},
               {0x38, 53},
               {0x3C, 54},
               {0x40, 55},
               {0x44, -56},
               {0x48, 5},
               {0x4C, 2},
               {0x50, 0x00FF0000},
               {0x54, 6},
               {0x58, 2},
               {0x5C, 0x0000FF00},
               {0x60, 7},
               {0x64, 2},
               {0x68, static_cast<int32_t>(0xFF0000FF)},
               {0x6C, 0x2D},
               {0x70, 0x2E},
               {0x74, 0x2F},
               {0x78, u"T9"},
               {0x7C, 0x0A},
               {0x80, 7},
               {0x84, 1},
               {0x88, 0},
               {0x8C, 1},
               {0x90, p6 != 0 ? u"T8" : u""},
               {0x94, 0x16},
               {0x98, 19},
               {0x9C, 1},
               {0xA0, 1},
               {0xA4, 1},
               {0xA8, u"T21"},
               {0xAC, 0x22},
               {0xB0, 31},
               {0xB4, 1},
               {0xB8, 1},
               {0xBC, 1},
               {0xC0, u"T33"},
               {0xC4, p6 != 0 ? 1 : 0},
               {0xC8, 1},
               {0xCC, 1},
               {0xD0, 0x14},
               {0xD4, 0x20},
               {0xD8, 26},
               {0xDC, 27},
               {0xE0, 38},
               {0xE4, 39},
               {0xE8, 14},
               {0xEC, -15},
               {0xF0, 28},
               {0xF4, 29},
               {0xF8, -40},
               {0xFC, 41},
               {0x100, 16},
               {0x104, 17}},
              Closing(70));
}

TEST(ClockFaceRecord, CarriesEveryParameterAndP8OnlyWhenP6IsSet) {
  // Two slots follow p6: 0xC4 holds it as 0 or 1, and 0x90 has u"T8" or an empty text. The rest of
  // the table must be the same in both rounds.
  for (int32_t p6 : {6, 0}) {
    SCOPED_TRACE(p6);
    KZ_Area* area = SampleClockArea(p6);
    ExpectSlots(RecordOf<ClockArea>(area), SampleClockSlots(p6));
    KZ_DestroyPlaylist(area);
  }
}

// Only y, height and style vary. The x of 3 and the width of 200 stay fixed, and the tests below
// rely on both.
KZ_Area* StyleArea(int32_t y, int32_t height, int32_t style) {
  return KZ_CreateClockStyleArea(3, y, 200, height, 0, 1, 7, u"T8", u"TX", 0x10A, 11, 0, 13, 14, 15,
                                 16, 17, 0xFF0000u, 0xFF00u, 0xFFu, 1, 8, 30, 24, 25, 26, style);
}

// The tops lie at one, three and four fifths of the height below y, and each block is one fifth
// high. For y 10 and height 100 that gives 10 + 20, 10 + 60 and 10 + 80.
TEST(ClockStyleArea, StacksItsBlocksAFifthHighBelowY) {
  const struct {
    const char* what;
    int32_t y, height;
    int64_t top_a, top_b, top_c, h5;
  } cases[] = {
      {"y 10, height 100", 10, 100, 30, 70, 90, 20},
      {"height -7 truncates toward zero", 10, -7, 9, 6, 5, -1},
      {"height from its low 16 bits", 0, 0x10000 + 50, 10, 30, 40, 10},
      {"sum kept 16-bit", 32767, 100, -32749, -32709, -32689, 20},
  };
  // Height -7 shows the order of the arithmetic: -21 / 5 is -4, so block B starts at 6, while
  // three times the truncated fifth, -1, would give 7. In the last case 32767 + 20 = 32787 wraps
  // to 32787 - 65536 = -32749.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KZ_Area* area = StyleArea(c.y, c.height, 1);
    FaceRecord r = RecordOf<ClockArea>(area);
    // Block A, B, C: left, top, width, height.
    const size_t boxes[3][4] = {
        {0xE8, 0xEC, 0x100, 0x104}, {0xD8, 0xDC, 0xF0, 0xF4}, {0xE0, 0xE4, 0xF8, 0xFC}};
    const int64_t tops[] = {c.top_a, c.top_b, c.top_c};
    for (int b = 0; b < 3; ++b) {
      // The left edge is 0 although the area's x is 3, and the width is the full 200, so the
      // blocks are placed horizontally within the face. Only y enters their position.
      EXPECT_EQ(0u, r.slot(boxes[b][0]));
      EXPECT_EQ(static_cast<uintptr_t>(tops[b]), r.slot(boxes[b][1]));
      EXPECT_EQ(200u, r.slot(boxes[b][2]));
      EXPECT_EQ(static_cast<uintptr_t>(c.h5), r.slot(boxes[b][3]));
    }
    KZ_DestroyPlaylist(area);
  }
}

TEST(ClockStyleArea, DerivesTheRestOfTheClockFromItsParameters) {
  KZ_Area* area = StyleArea(10, 100, 3);
  // The three u"TX" slots and the three 0x0A slots show one text and one size parameter serving
  // several parts of the clock. Slots 0x48 and 0x54 hold 5 and 6 as in the sample clock, though x
  // and y are 3 and 10 here.
  const std::vector<Slot> expected = Join(
      {{0x00, 200},   {0x04, 100},  {0x08, u""},      {0x0C, 0},  {0x10, u"宋体"}, {0x14, 12},
       {0x18, 0},     {0x1C, 0},    {0x20, 0},        {0x24, 3},  {0x28, 2},       {0x2C, 24},
       {0x30, 3},     {0x34, 2},    {0x38, 25},       {0x3C, 1},  {0x40, 1},       {0x44, 26},
       {0x48, 5},     {0x4C, 2},    {0x50, 0xFF0000}, {0x54, 6},  {0x58, 2},       {0x5C, 0xFF00},
       {0x60, 7},     {0x64, 2},    {0x68, 0xFF},     {0x6C, 1},  {0x70, 8},       {0x74, 30},
       {0x78, u"TX"}, {0x7C, 0x0A}, {0x80, 7},        {0x84, 1},  {0x88, 0},       {0x8C, 1},
       {0x90, u"T8"}, {0x94, 0x0A}, {0x98, 15},       {0x9C, 1},  {0xA0, 0},       {0xA4, 1},
       {0xA8, u"TX"}, {0xAC, 0x0A}, {0xB0, 17},       {0xB4, 1},  {0xB8, 0},       {0xBC, 1},
       {0xC0, u"TX"}, {0xC4, 1},    {0xC8, 1},        {0xCC, 1},  {0xD0, 0},       {0xD4, 0},
       {0xD8, 0},     {0xDC, 70},   {0xE0, 0},        {0xE4, 90}, {0xE8, 0},       {0xEC, 30},
       {0xF0, 200},   {0xF4, 20},   {0xF8, 200},      {0xFC, 20}, {0x100, 200},    {0x104, 20}},
      Closing(70));
  ExpectSlots(RecordOf<ClockArea>(area), expected);
  KZ_DestroyPlaylist(area);
}

// Only slot 0x3C is limited: 0 and 2 pass through, while 3 becomes 1. So does -1, which means a
// negative style counts as out of range too.
TEST(ClockStyleArea, StylesAboveTwoDrawWithOne) {
  const struct {
    int32_t style;
    int64_t slot_3c;
  } cases[] = {{0, 0}, {2, 2}, {3, 1}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    KZ_Area* area = StyleArea(0, 50, c.style);
    FaceRecord r = RecordOf<ClockArea>(area);
    EXPECT_EQ(static_cast<uintptr_t>(c.slot_3c), r.slot(0x3C));
    // Slots 0x24 and 0x30 keep the style as it was passed, so -1 arrives there sign-extended even
    // though slot 0x3C has been replaced by 1.
    EXPECT_EQ(static_cast<uintptr_t>(int64_t{c.style}), r.slot(0x24));
    EXPECT_EQ(static_cast<uintptr_t>(int64_t{c.style}), r.slot(0x30));
    KZ_DestroyPlaylist(area);
  }
}

}  // namespace
}  // namespace solvane::composition
