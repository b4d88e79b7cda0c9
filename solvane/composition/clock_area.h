// Clock areas: an analogue dial with three hands and up to three text blocks.
#ifndef SOLVANE_COMPOSITION_CLOCK_AREA_H_
#define SOLVANE_COMPOSITION_CLOCK_AREA_H_

#include <array>
#include <cstdint>
#include <string>

#include "solvane/composition/face_area.h"

namespace solvane::composition {

// One text block of a clock face: its text, four values passed to the renderer unchanged and
// its box (16-bit signed).
struct ClockBlock {
  std::u16string text;
  uint8_t style = 0;
  bool flag1 = false, flag2 = false, flag3 = false;
  int16_t left = 0, top = 0, width = 0, height = 0;
};

// The parameters of KZ_CreateClockArea 6 to 57, each at its stored width; pN is passed to the
// face renderer unchanged. p8 is passed only when p6 is set. Blocks A, B, C are parameters
// 9 to 17, 21 to 29 and 33 to 41.
struct ClockFace {
  bool p6 = false;
  int32_t p7 = 0;
  std::u16string p8;
  ClockBlock block_a;
  bool p18 = false;
  int32_t p19 = 0;
  uint8_t p20 = 0;
  ClockBlock block_b;
  bool p30 = false;
  int32_t p31 = 0;
  uint8_t p32 = 0;
  ClockBlock block_c;
  uint32_t hour_colour = 0, minute_colour = 0, second_colour = 0;  // 0x00RRGGBB
  uint8_t timediff_flag = 0, timediff_hour = 0, timediff_min = 0;
  std::array<int32_t, 9> p48_to_p56{};
  std::u16string p57;
};

// Written as a "clockpanel" element. Used by one thread at a time.
class ClockArea : public FaceArea {
 public:
  ClockArea(const AreaFrame& frame, ClockFace face) : FaceArea(frame), face_(std::move(face)) {}

  // 70 slots; the texts are the area's own.
  FaceRecord BuildRecord(std::u16string picture, std::u16string matrix) const override;
  const ClockFace& face() const { return face_; }

 protected:
  const char* ElementName() const override { return "clockpanel"; }
  void AddFaceAttributes(Element* element) const override;
  ConvertFaceFn BoundRenderer() const override { return Converters().convert_clock; }

 private:
  ClockFace face_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_CLOCK_AREA_H_
