/*
 * Turns a time area's stored parameters into the 31-slot record for its face renderer, and writes
 * the three time-difference values as attributes of the area's element.
 */
#include "solvane/composition/time_area.h"

namespace solvane::composition {

FaceRecord TimeArea::BuildRecord(std::u16string picture, std::u16string matrix) const {
  const TimeFace& f = face_;
  FaceRecord r(31);
  r.Set(0x00, frame().width);
  r.Set(0x04, frame().height);
  r.Point(0x0C, f.p9);
  r.Set(0x10, f.p10);
  r.Set(0x14, f.p11);
  r.Set(0x18, f.p12);
  r.Set(0x1C, f.p13);
  r.Set(0x20, f.timediff_flag);
  r.Set(0x24, f.timediff_hour);
  r.Set(0x28, f.timediff_min);
  r.Set(0x2C, f.p15);
  // Slots follow the record's own order, not the parameter numbers: p15 lies before p14, and p25,
  // p27 and p26 come before p16. Sorting these lines by offset or by number must keep each pair
  // together.
  r.Set(0x30, f.p14);
  r.Set(0x34, f.p25);
  r.Point(0x38, f.p27);
  r.Set(0x3C, f.p26);
  r.Set(0x40, f.p16);
  r.Set(0x44, f.p17);
  r.Set(0x48, f.p18);
  r.Set(0x4C, f.p19);
  r.Set(0x50, f.p20);
  r.Set(0x54, f.p21);
  r.Set(0x58, f.p22);
  r.Set(0x5C, f.p23);
  r.Set(0x60, f.p24);
  r.Close(std::move(picture), std::move(matrix));
  return r;
}

void TimeArea::AddFaceAttributes(Element* element) const {
  AddNumber(element, "timediff_flag", face_.timediff_flag);
  AddNumber(element, "timediff_hour", face_.timediff_hour);
  AddNumber(element, "timediff_min", face_.timediff_min);
}

}  // namespace solvane::composition
