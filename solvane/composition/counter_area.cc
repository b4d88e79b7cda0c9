/*
 * Describes one count-down twice: as a slot record for the face renderer and as attributes on the
 * area's element. The switches, field widths and target moment appear in both and must agree,
 * while the unit texts and numbered parameters reach the renderer only.
 */
#include "solvane/composition/counter_area.h"

namespace solvane::composition {

namespace {

// The card keeps the target texts in 64-byte fields.
constexpr size_t kTargetTextBytes = 63;
// The widths the card draws its fields at: days as wide as they need, the others two digits.
constexpr int kDayWidth = 0;
constexpr int kClockFieldWidth = 2;

}  // namespace

// The 44 slots end at offset 0xAC, counting 4 per slot. Texts are copied into buffers of a fixed
// number of units, so the record does not depend on the face's own strings.
FaceRecord CounterArea::BuildRecord(std::u16string picture, std::u16string matrix) const {
  const CounterFace& f = face_;
  FaceRecord r(44);
  r.Set(0x00, frame().width);
  r.Set(0x04, frame().height);
  r.Set(0x0C, f.p16);
  r.Copy(0x10, f.p6, kLongTextUnits);
  r.Set(0x14, f.p7);
  r.Set(0x18, f.p8);
  r.Set(0x1C, f.p9);
  r.Set(0x20, f.p10);
  // p12 comes before p11 here, so the slots do not follow parameter order.
  r.Set(0x24, f.p12);
  r.Set(0x28, f.p11);
  r.Set(0x34, f.add_enable);
  r.Set(0x38, f.unit_enable);
  r.Set(0x3C, f.time_flag);
  r.Set(0x40, kDayWidth);
  r.Set(0x44, f.day_enable);
  r.Copy(0x48, f.day_text, kShortTextUnits);
  r.Set(0x4C, kClockFieldWidth);
  r.Set(0x50, f.hour_enable);
  r.Copy(0x54, f.hour_text, kShortTextUnits);
  r.Set(0x58, kClockFieldWidth);
  r.Set(0x5C, f.min_enable);
  r.Copy(0x60, f.min_text, kShortTextUnits);
  r.Set(0x64, kClockFieldWidth);
  r.Set(0x68, f.sec_enable);
  r.Copy(0x6C, f.sec_text, kShortTextUnits);
  r.Copy(0x70, f.target_date, kShortTextUnits);
  r.Copy(0x74, f.target_time, kShortTextUnits);
  r.Set(0x78, f.p27);
  r.Set(0x84, f.p28);
  // Without p27 the slot still gets a text, an empty one. Both branches are views, so choosing one
  // makes no extra string.
  r.Copy(0x88, f.p27 ? std::u16string_view(f.p29) : std::u16string_view(), kLongTextUnits);
  r.Close(std::move(picture), std::move(matrix));
  return r;
}

void CounterArea::AddFaceAttributes(Element* element) const {
  AddNumber(element, "day_enable", face_.day_enable);
  AddNumber(element, "day_width", kDayWidth);
  AddNumber(element, "hour_enable", face_.hour_enable);
  AddNumber(element, "hour_width", kClockFieldWidth);
  AddNumber(element, "min_enable", face_.min_enable);
  AddNumber(element, "min_width", kClockFieldWidth);
  AddNumber(element, "sec_enable", face_.sec_enable);
  AddNumber(element, "sec_width", kClockFieldWidth);
  // The element's copy is limited in code page bytes, one less than the 64-byte field, whereas the
  // record's copy is limited in UTF-16 units.
  AddText(element, "target_date", ToCodePageCut(face_.target_date, kTargetTextBytes));
  AddText(element, "target_time", ToCodePageCut(face_.target_time, kTargetTextBytes));
  AddNumber(element, "time_flag", face_.time_flag);
  AddNumber(element, "add_enable", face_.add_enable);
  AddNumber(element, "unit_enable", face_.unit_enable);
}

}  // namespace solvane::composition
