/*
 * Turns one clock face into two forms: a slot record for the face renderer and attributes on the
 * area's element. The hands and the time difference go into both, so a change to either form must
 * be matched in the other. The text blocks, the font and the numbered parameters go into the
 * record alone.
 */
#include "solvane/composition/clock_area.h"

namespace solvane::composition {

namespace {

// The hands the card draws: length in tenths of the dial's radius, width in pixels.
constexpr int kHourLength = 5, kMinuteLength = 6, kSecondLength = 7, kHandWidth = 2;

// The second and third text blocks share one layout: style, a value of the block's own, three
// flags and the text, in consecutive slots from `at`.
void PutBlock(FaceRecord& r, size_t at, const ClockBlock& block, int64_t value) {
  // A block takes six slots: B starts at 0x94 and ends with its text at 0xA8, so C can start at
  // 0xAC.
  r.Set(at, block.style);
  r.Set(at + 0x04, value);
  r.Set(at + 0x08, block.flag1);
  r.Set(at + 0x0C, block.flag2);
  r.Set(at + 0x10, block.flag3);
  r.Point(at + 0x14, block.text);
}
// The font and size the card's clock texts use.
const std::u16string& FaceFont() {
  // Records point at this string, so it is created once and never destroyed.
  static const std::u16string* font = new std::u16string(u"宋体");
  return *font;
}
constexpr int kFontSize = 12;

}  // namespace

// Offsets count 4 per slot whatever the pointer size, so 70 slots run from 0x00 to 0x114. The
// face's texts are pointed to, not copied, so the area must outlive the record's use.
FaceRecord ClockArea::BuildRecord(std::u16string picture, std::u16string matrix) const {
  // Static because the record may still point at it after this method returns.
  static const std::u16string kEmpty;
  const ClockFace& f = face_;
  FaceRecord r(70);
  r.Set(0x00, frame().width);
  r.Set(0x04, frame().height);
  r.Point(0x08, f.p57);
  r.Point(0x10, FaceFont());
  r.Set(0x14, kFontSize);
  // Nine values fill 0x24 to 0x44, right up to the hour hand at 0x48.
  for (size_t i = 0; i < f.p48_to_p56.size(); ++i) r.Set(0x24 + 4 * i, f.p48_to_p56[i]);
  r.Set(0x48, kHourLength);
  r.Set(0x4C, kHandWidth);
  r.Set(0x50, static_cast<int32_t>(f.hour_colour));
  r.Set(0x54, kMinuteLength);
  r.Set(0x58, kHandWidth);
  r.Set(0x5C, static_cast<int32_t>(f.minute_colour));
  r.Set(0x60, kSecondLength);
  r.Set(0x64, kHandWidth);
  r.Set(0x68, static_cast<int32_t>(f.second_colour));
  r.Set(0x6C, f.timediff_flag);
  r.Set(0x70, f.timediff_hour);
  r.Set(0x74, f.timediff_min);

  const ClockBlock& a = f.block_a;
  // Block A has its own layout, with the text first and p7 between the style and the flags, so
  // PutBlock cannot write it.
  r.Point(0x78, a.text);
  r.Set(0x7C, a.style);
  r.Set(0x84, a.flag1);
  r.Set(0x88, a.flag2);
  r.Set(0x8C, a.flag3);
  r.Set(0x80, f.p7);
  r.Point(0x90, f.p6 ? f.p8 : kEmpty);

  const ClockBlock& b = f.block_b;
  PutBlock(r, 0x94, b, f.p19);
  const ClockBlock& c = f.block_c;
  PutBlock(r, 0xAC, c, f.p31);

  r.Set(0xC4, f.p6);
  r.Set(0xC8, f.p18);
  r.Set(0xCC, f.p30);
  r.Set(0xD0, f.p20);
  r.Set(0xD4, f.p32);
  // The boxes sit apart from the block contents and run B, C, A: first the three positions, then
  // the three sizes.
  r.Set(0xD8, b.left);
  r.Set(0xDC, b.top);
  r.Set(0xE0, c.left);
  r.Set(0xE4, c.top);
  r.Set(0xE8, a.left);
  r.Set(0xEC, a.top);
  r.Set(0xF0, b.width);
  r.Set(0xF4, b.height);
  r.Set(0xF8, c.width);
  r.Set(0xFC, c.height);
  r.Set(0x100, a.width);
  r.Set(0x104, a.height);
  r.Close(std::move(picture), std::move(matrix));
  return r;
}

void ClockArea::AddFaceAttributes(Element* element) const {
  AddNumber(element, "timediff_flag", face_.timediff_flag);
  AddNumber(element, "timediff_hour", face_.timediff_hour);
  AddNumber(element, "timediff_min", face_.timediff_min);
  // The lengths are fractions of the radius here but tenths in the record: "0.5" matches
  // kHourLength 5. Change them together.
  AddText(element, "hourhand_length", "0.5");
  AddNumber(element, "hourhand_width", kHandWidth);
  AddText(element, "hourhand_color", ColourText(face_.hour_colour));
  AddText(element, "minhand_length", "0.6");
  AddNumber(element, "minhand_width", kHandWidth);
  AddText(element, "minhand_color", ColourText(face_.minute_colour));
  AddText(element, "secondhand_length", "0.7");
  AddNumber(element, "secondhand_width", kHandWidth);
  AddText(element, "secondhand_color", ColourText(face_.second_colour));
}

}  // namespace solvane::composition
