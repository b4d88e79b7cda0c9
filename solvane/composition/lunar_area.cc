/*
 * Lays out the frame size and the face parameters in the fixed slots of a record for the face
 * renderer, then closes it with the picture and matrix texts.
 */
#include "solvane/composition/lunar_area.h"

namespace solvane::composition {

FaceRecord LunarArea::BuildRecord(std::u16string picture, std::u16string matrix) const {
  const LunarFace& f = face_;
  FaceRecord r(28);
  r.Set(0x00, frame().width);
  r.Set(0x04, frame().height);
  r.Copy(0x0C, f.p6, kLongTextUnits);
  r.Set(0x10, f.p7);
  r.Set(0x14, f.p8);
  r.Set(0x18, f.p9);
  r.Set(0x1C, f.p10);
  r.Set(0x2C, f.p12);
  r.Set(0x30, f.p11);
  r.Set(0x34, f.p19);
  // Without p19 the slot gets an empty text, whatever p21 holds.
  r.Copy(0x38, f.p19 ? std::u16string_view(f.p21) : std::u16string_view(), kLongTextUnits);
  r.Set(0x3C, f.p20);
  r.Set(0x40, f.p13);
  r.Set(0x44, f.p14);
  r.Set(0x48, f.p15);
  r.Set(0x4C, f.p16);
  r.Set(0x50, f.p17);
  r.Set(0x54, f.p18);
  r.Close(std::move(picture), std::move(matrix));
  return r;
}

}  // namespace solvane::composition
