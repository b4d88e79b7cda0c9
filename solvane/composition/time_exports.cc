// The exports that create time, lunar, count-down and clock areas.
#include <memory>
#include <string>

#include "solvane.h"

#include "solvane/composition/clock_area.h"
#include "solvane/composition/counter_area.h"
#include "solvane/composition/host_object.h"
#include "solvane/composition/lunar_area.h"
#include "solvane/composition/time_area.h"
#include "solvane/sdk/guarded.h"

namespace solvane::composition {
namespace {

// Copies the caller's text, so its buffer need not outlive the call. Null becomes an empty string,
// because building a std::u16string from a null pointer is undefined.
std::u16string Text(const solvane_char16* text) { return text != nullptr ? text : u""; }
// Keeps the low 8 bits and refuses nothing: 256 becomes 0 and -1 becomes 255.
uint8_t U8(int32_t v) { return static_cast<uint8_t>(v); }
// Keeps the low 16 bits as a signed value: 40000 becomes -25536.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }
// Tests the whole value, not its low byte, so 256 is true here although U8 would make it 0.
bool Flag(int32_t v) { return v != 0; }

// The exports take 32-bit numbers, but a frame holds 16-bit sides and an 8-bit transparency, so
// larger values wrap: a width of 70000 becomes 4464 and a transparency of 300 becomes 44.
AreaFrame Frame(int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency) {
  return {I16(x), I16(y), I16(width), I16(height), U8(transparency)};
}

// Ends each creation in this file: ownership moves from the unique_ptr into the handle table, and
// the caller gets the handle. The lock is taken before the table is changed and held until the
// function returns.
KZ_Area* Adopt(std::unique_ptr<Area> area) {
  auto lock = Handles().lock();
  return static_cast<KZ_Area*>(Handles().Adopt(std::move(area), HandleKind::kArea));
}

// KZ_CreateTimeArea's parameters 6 to 27 as passed; the CN variant fills some with 0.
struct TimeArgs {
  // The index is the parameter's number, so n[10] is p10. Entries 0 to 5 are not read, as the
  // frame travels separately, nor are 9 and 27, whose texts have their own pointers.
  int32_t n[28] = {};
  const solvane_char16* p9 = nullptr;
  const solvane_char16* p27 = nullptr;
};

// Shared by both time exports, so a field is narrowed the same way whichever one was called.
// Parameters 17, 20, 23 and 26 keep all 32 bits; the other numbers become a byte or a flag.
KZ_Area* CreateTime(const AreaFrame& frame, const TimeArgs& a) {
  TimeFace f;
  f.timediff_flag = U8(a.n[6]);
  f.timediff_hour = U8(a.n[7]);
  f.timediff_min = U8(a.n[8]);
  f.p9 = Text(a.p9);
  f.p10 = U8(a.n[10]);
  f.p11 = Flag(a.n[11]);
  f.p12 = Flag(a.n[12]);
  f.p13 = Flag(a.n[13]);
  f.p14 = U8(a.n[14]);
  f.p15 = Flag(a.n[15]);
  f.p16 = Flag(a.n[16]);
  f.p17 = a.n[17];
  f.p18 = U8(a.n[18]);
  f.p19 = Flag(a.n[19]);
  f.p20 = a.n[20];
  f.p21 = U8(a.n[21]);
  f.p22 = Flag(a.n[22]);
  f.p23 = a.n[23];
  f.p24 = U8(a.n[24]);
  f.p25 = Flag(a.n[25]);
  f.p26 = a.n[26];
  f.p27 = Text(a.p27);
  return Adopt(std::make_unique<TimeArea>(frame, std::move(f)));
}

// KZ_CreateClockArea's parameters 1 to 57 as passed; the style variant derives them.
struct ClockArgs {
  // Indexed by parameter number like TimeArgs, but entries 1 to 5 hold the frame as well. The
  // entries of the five texts (8, 9, 21, 33 and 57) are not read; the pointers below carry them.
  int32_t n[58] = {};
  const solvane_char16* p8 = nullptr;
  const solvane_char16* p9 = nullptr;
  const solvane_char16* p21 = nullptr;
  const solvane_char16* p33 = nullptr;
  const solvane_char16* p57 = nullptr;
};

// The block whose style value is parameter `first` (text just before it, box at `box`).
ClockBlock Block(const ClockArgs& a, const solvane_char16* text, int first, int box) {
  // Reads two runs of four entries: with first = 10 and box = 14, the style and flags come from 10
  // to 13 and left, top, width and height from 14 to 17.
  ClockBlock b;
  b.text = Text(text);
  b.style = U8(a.n[first]);
  b.flag1 = Flag(a.n[first + 1]);
  b.flag2 = Flag(a.n[first + 2]);
  b.flag3 = Flag(a.n[first + 3]);
  b.left = I16(a.n[box]);
  b.top = I16(a.n[box + 1]);
  b.width = I16(a.n[box + 2]);
  b.height = I16(a.n[box + 3]);
  return b;
}

// Both clock exports end here, so each only has to fill ClockArgs. The three blocks repeat every
// 12 parameters: texts at 9, 21 and 33, styles at 10, 22 and 34, boxes at 14, 26 and 38.
KZ_Area* CreateClock(const ClockArgs& a) {
  ClockFace f;
  f.p6 = Flag(a.n[6]);
  f.p7 = a.n[7];
  f.p8 = Text(a.p8);
  f.block_a = Block(a, a.p9, 10, 14);
  f.p18 = Flag(a.n[18]);
  f.p19 = a.n[19];
  f.p20 = U8(a.n[20]);
  f.block_b = Block(a, a.p21, 22, 26);
  f.p30 = Flag(a.n[30]);
  f.p31 = a.n[31];
  f.p32 = U8(a.n[32]);
  f.block_c = Block(a, a.p33, 34, 38);
  // Colours pass through the signed array and are cast back here with their bits unchanged:
  // 0xFF000000 is negative in n but comes out as 0xFF000000 again.
  f.hour_colour = static_cast<uint32_t>(a.n[42]);
  f.minute_colour = static_cast<uint32_t>(a.n[43]);
  f.second_colour = static_cast<uint32_t>(a.n[44]);
  f.timediff_flag = U8(a.n[45]);
  f.timediff_hour = U8(a.n[46]);
  f.timediff_min = U8(a.n[47]);
  // Parameters 48 to 56 are kept at full width, entry 48 + i going to element i, so the last one
  // read is 56.
  for (int i = 0; i < 9; ++i) f.p48_to_p56[i] = a.n[48 + i];
  f.p57 = Text(a.p57);
  return Adopt(
      std::make_unique<ClockArea>(Frame(a.n[1], a.n[2], a.n[3], a.n[4], a.n[5]), std::move(f)));
}

// A 32-bit sum as the card's tools compute it: wrapping, never undefined.
int32_t Sum(int32_t a, int32_t b) {
  // Adding as unsigned wraps modulo 2^32, while signed overflow would be undefined: 2147483647 + 1
  // gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The title fields the lunar and count-down faces share (parameters 6 to 12).
template <class Face>
void FillTitle(Face& f, const solvane_char16* p6, int32_t p7, int32_t p8, int32_t p9, int32_t p10,
               int32_t p11, int32_t p12) {
  // A template, so that one body fills both LunarFace and CounterFace; a face type used here needs
  // members with these names. p7 and p11 keep their low byte, and the other numbers become flags.
  f.p6 = Text(p6);
  f.p7 = U8(p7);
  f.p8 = Flag(p8);
  f.p9 = Flag(p9);
  f.p10 = Flag(p10);
  f.p11 = U8(p11);
  f.p12 = Flag(p12);
}

}  // namespace
}  // namespace solvane::composition

using solvane::composition::ClockArgs;
using solvane::composition::CounterArea;
using solvane::composition::CounterFace;
using solvane::composition::LunarArea;
using solvane::composition::LunarFace;
using solvane::composition::TimeArgs;
using solvane::sdk::Guarded;

extern "C" {

// Parameters 6 to 27 go into TimeArgs and the first five into the frame; the area is created and
// adopted inside Guarded.
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateTimeArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min, const solvane_char16* p9,
    int32_t p10, int32_t p11, int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16,
    int32_t p17, int32_t p18, int32_t p19, int32_t p20, int32_t p21, int32_t p22, int32_t p23,
    int32_t p24, int32_t p25, int32_t p26, const solvane_char16* p27) {
  return Guarded(
      [&] {
        // The list is positional: a value's place must equal its parameter number, with zeros
        // holding places 0 to 5, 9 and 27. Leaving one out would still compile, but every later
        // value would move to the wrong field.
        TimeArgs a{
            {0,   0,   0,   0,   0,   0,   timediff_flag, timediff_hour, timediff_min, 0,   p10,
             p11, p12, p13, p14, p15, p16, p17,           p18,           p19,          p20, p21,
             p22, p23, p24, p25, p26, 0},
            p9,
            p27};
        return CreateTime(solvane::composition::Frame(x, y, width, height, transparency), a);
      },
      static_cast<KZ_Area*>(nullptr));
}

// Takes 24 parameters instead of 27, yet the names keep the numbers of KZ_CreateTimeArea, so p19
// follows p17 and p22 follows p20.
SOLVANE_API KZ_Area* SOLVANE_CALL
KZ_CreateCNTimeArea(int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
                    int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min,
                    const solvane_char16* p9, int32_t p10, int32_t p11, int32_t p12, int32_t p13,
                    int32_t p14, int32_t p15, int32_t p16, int32_t p17, int32_t p19, int32_t p20,
                    int32_t p22, int32_t p23, int32_t p25, int32_t p26, const solvane_char16* p27) {
  return Guarded(
      [&] {
        // The Chinese-style face has no fields 18, 21 and 24.
        TimeArgs a{{0,
                    0,
                    0,
                    0,
                    0,
                    0,
                    timediff_flag,
                    timediff_hour,
                    timediff_min,
                    0,
                    p10,
                    p11,
                    p12,
                    p13,
                    p14,
                    p15,
                    p16,
                    p17,
                    0,
                    p19,
                    p20,
                    0,
                    p22,
                    p23,
                    0,
                    p25,
                    p26,
                    0},
                   p9,
                   p27};
        // The same TimeArea is built as for the other export, with the three absent fields at 0;
        // nothing in it records which export made it.
        return CreateTime(solvane::composition::Frame(x, y, width, height, transparency), a);
      },
      static_cast<KZ_Area*>(nullptr));
}

// After the shared title, parameters 13 to 20 form four pairs, each a flag followed by a number
// kept at 32 bits.
SOLVANE_API KZ_Area* SOLVANE_CALL
KZ_CreateLunarArea(int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
                   const solvane_char16* p6, int32_t p7, int32_t p8, int32_t p9, int32_t p10,
                   int32_t p11, int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16,
                   int32_t p17, int32_t p18, int32_t p19, int32_t p20, const solvane_char16* p21) {
  using namespace solvane::composition;
  return Guarded(
      [&] {
        LunarFace f;
        solvane::composition::FillTitle(f, p6, p7, p8, p9, p10, p11, p12);
        f.p13 = Flag(p13);
        f.p14 = p14;
        f.p15 = Flag(p15);
        f.p16 = p16;
        f.p17 = Flag(p17);
        f.p18 = p18;
        f.p19 = Flag(p19);
        f.p20 = p20;
        f.p21 = Text(p21);
        return Adopt(
            std::make_unique<LunarArea>(Frame(x, y, width, height, transparency), std::move(f)));
      },
      static_cast<KZ_Area*>(nullptr));
}

// Named parameters still count as positions: target_date is 13, time_flag is 15, day_enable is 17
// and unit_enable is 26, so p16 and p27 fit around them.
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateTimeCounterArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    const solvane_char16* p6, int32_t p7, int32_t p8, int32_t p9, int32_t p10, int32_t p11,
    int32_t p12, const solvane_char16* target_date, const solvane_char16* target_time,
    int32_t time_flag, int32_t p16, int32_t day_enable, const solvane_char16* day_text,
    int32_t hour_enable, const solvane_char16* hour_text, int32_t min_enable,
    const solvane_char16* min_text, int32_t sec_enable, const solvane_char16* sec_text,
    int32_t add_enable, int32_t unit_enable, int32_t p27, int32_t p28, const solvane_char16* p29) {
  using namespace solvane::composition;
  return Guarded(
      [&] {
        CounterFace f;
        solvane::composition::FillTitle(f, p6, p7, p8, p9, p10, p11, p12);
        // Date and time are stored as the text passed in. Nothing is parsed here, so a malformed
        // date does not make this step fail.
        f.target_date = Text(target_date);
        f.target_time = Text(target_time);
        f.time_flag = Flag(time_flag);
        f.p16 = p16;
        f.day_enable = Flag(day_enable);
        // The unit texts are copied whether or not their enable flag is set.
        f.day_text = Text(day_text);
        f.hour_enable = Flag(hour_enable);
        f.hour_text = Text(hour_text);
        f.min_enable = Flag(min_enable);
        f.min_text = Text(min_text);
        f.sec_enable = Flag(sec_enable);
        f.sec_text = Text(sec_text);
        f.add_enable = Flag(add_enable);
        f.unit_enable = Flag(unit_enable);
        f.p27 = Flag(p27);
        f.p28 = p28;
        f.p29 = Text(p29);
        return Adopt(
            std::make_unique<CounterArea>(Frame(x, y, width, height, transparency), std::move(f)));
      },
      static_cast<KZ_Area*>(nullptr));
}

// Passes all 57 parameters through unchanged; narrowing happens later, in CreateClock, Block and
// Frame.
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateClockArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency, int32_t p6,
    int32_t p7, const solvane_char16* p8, const solvane_char16* p9, int32_t p10, int32_t p11,
    int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16, int32_t p17, int32_t p18,
    int32_t p19, int32_t p20, const solvane_char16* p21, int32_t p22, int32_t p23, int32_t p24,
    int32_t p25, int32_t p26, int32_t p27, int32_t p28, int32_t p29, int32_t p30, int32_t p31,
    int32_t p32, const solvane_char16* p33, int32_t p34, int32_t p35, int32_t p36, int32_t p37,
    int32_t p38, int32_t p39, int32_t p40, int32_t p41, uint32_t hour_colour,
    uint32_t minute_colour, uint32_t second_colour, int32_t timediff_flag, int32_t timediff_hour,
    int32_t timediff_min, int32_t p48, int32_t p49, int32_t p50, int32_t p51, int32_t p52,
    int32_t p53, int32_t p54, int32_t p55, int32_t p56, const solvane_char16* p57) {
  return Guarded(
      [&] {
        // Positional like the list in KZ_CreateTimeArea: 58 entries, with zeros at 0, 8, 9, 21, 33
        // and 57. The colours need their casts because a braced list does not accept a uint32_t
        // variable for an int32_t element.
        ClockArgs a{{0,
                     x,
                     y,
                     width,
                     height,
                     transparency,
                     p6,
                     p7,
                     0,
                     0,
                     p10,
                     p11,
                     p12,
                     p13,
                     p14,
                     p15,
                     p16,
                     p17,
                     p18,
                     p19,
                     p20,
                     0,
                     p22,
                     p23,
                     p24,
                     p25,
                     p26,
                     p27,
                     p28,
                     p29,
                     p30,
                     p31,
                     p32,
                     0,
                     p34,
                     p35,
                     p36,
                     p37,
                     p38,
                     p39,
                     p40,
                     p41,
                     static_cast<int32_t>(hour_colour),
                     static_cast<int32_t>(minute_colour),
                     static_cast<int32_t>(second_colour),
                     timediff_flag,
                     timediff_hour,
                     timediff_min,
                     p48,
                     p49,
                     p50,
                     p51,
                     p52,
                     p53,
                     p54,
                     p55,
                     p56,
                     0},
                    p8,
                    p9,
                    p21,
                    p33,
                    p57};
        return solvane::composition::CreateClock(a);
      },
      static_cast<KZ_Area*>(nullptr));
}

// Derives the full set of clock parameters from 27 shorter ones, then takes the same path as
// KZ_CreateClockArea. One text, one style value and one set of flags serve all three blocks.
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateClockStyleArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency, int32_t p6,
    int32_t p7, const solvane_char16* p8, const solvane_char16* text, int32_t s10, int32_t s11,
    int32_t s12, int32_t s13, int32_t s14, int32_t s15, int32_t s16, int32_t s17,
    uint32_t hour_colour, uint32_t minute_colour, uint32_t second_colour, int32_t timediff_flag,
    int32_t timediff_hour, int32_t timediff_min, int32_t s24, int32_t s25, int32_t s26,
    int32_t style) {
  using solvane::composition::Sum;
  return Guarded(
      [&] {
        // Three blocks, a fifth of the height each, at 1/5, 3/5 and 4/5 down from y.
        const int32_t h = static_cast<int16_t>(height);
        // Multiplying before dividing keeps the rounding small: for h = 64 these are 12, 38 and
        // 51, where 3 * (64 / 5) would give 36. The products cannot overflow because h was cut to
        // 16 bits first.
        const int32_t h5 = h / 5, h3 = 3 * h / 5, h4 = 4 * h / 5;
        // The member initialisers make every entry 0 and every text null, so what is not assigned
        // below stays that way.
        ClockArgs a;
        // The leading 0 fills the unused entry 0, so that x lands in n[1] and p7 in n[7].
        const int32_t head[] = {0, x, y, width, height, transparency, p6, p7};
        for (int i = 0; i < 8; ++i) a.n[i] = head[i];
        a.p8 = p8;
        // Only the pointer is shared; Block copies the text for each block.
        a.p9 = a.p21 = a.p33 = text;
        // These are the style positions CreateClock hands to Block; the two sets of numbers must
        // change together.
        for (int first : {10, 22, 34}) {
          a.n[first] = s10;
          a.n[first + 1] = s11;
          a.n[first + 2] = s12;
          a.n[first + 3] = s13;
        }
        // Paired by index with the box positions below: block_a starts at h5, block_b at h3 and
        // block_c at h4.
        const int32_t tops[] = {h5, h3, h4};
        const int boxes[] = {14, 26, 38};
        for (int i = 0; i < 3; ++i) {
          a.n[boxes[i]] = 0;
          // With y = 100 and a height of 64 the tops are 112, 138 and 151, each block 12 high. Sum
          // wraps for an extreme y, and Block then keeps the low 16 bits.
          a.n[boxes[i] + 1] = Sum(y, tops[i]);
          a.n[boxes[i] + 2] = width;
          a.n[boxes[i] + 3] = h5;
        }
        // Entries 18 to 20 and 30 to 32 lie between the blocks. The caller supplies the first two
        // of each group, and the third is fixed at 0.
        a.n[18] = s14;
        a.n[19] = s15;
        a.n[20] = 0;
        a.n[30] = s16;
        a.n[31] = s17;
        a.n[32] = 0;
        a.n[42] = static_cast<int32_t>(hour_colour);
        a.n[43] = static_cast<int32_t>(minute_colour);
        a.n[44] = static_cast<int32_t>(second_colour);
        a.n[45] = timediff_flag;
        a.n[46] = timediff_hour;
        a.n[47] = timediff_min;
        // The style goes unchanged into entries 48 and 51; only entry 54 limits it.
        a.n[48] = style;
        a.n[49] = 2;
        a.n[50] = s24;
        a.n[51] = style;
        a.n[52] = 2;
        a.n[53] = s25;
        // The unsigned comparison also catches negative values: 0, 1 and 2 pass, while 3 and -1
        // (4294967295 as unsigned) both give 1.
        a.n[54] = static_cast<uint32_t>(style) <= 2 ? style : 1;
        a.n[55] = 1;
        a.n[56] = s26;
        a.p57 = u"";
        return solvane::composition::CreateClock(a);
      },
      static_cast<KZ_Area*>(nullptr));
}

}  // extern "C"
