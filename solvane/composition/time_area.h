// Time areas: a digital clock the card keeps up to date, with an optional time difference.
#ifndef SOLVANE_COMPOSITION_TIME_AREA_H_
#define SOLVANE_COMPOSITION_TIME_AREA_H_

#include <cstdint>
#include <string>

#include "solvane/composition/face_area.h"

namespace solvane::composition {

// The parameters of a time area, each at the width it is stored with. Those named pN are
// passed to the face renderer unchanged; N is their position in KZ_CreateTimeArea.
struct TimeFace {
  uint8_t timediff_flag = 0, timediff_hour = 0, timediff_min = 0;
  std::u16string p9;
  uint8_t p10 = 0;
  bool p11 = false, p12 = false, p13 = false;
  uint8_t p14 = 0;
  bool p15 = false, p16 = false;
  int32_t p17 = 0;
  uint8_t p18 = 0;
  bool p19 = false;
  int32_t p20 = 0;
  uint8_t p21 = 0;
  bool p22 = false;
  int32_t p23 = 0;
  uint8_t p24 = 0;
  bool p25 = false;
  int32_t p26 = 0;
  std::u16string p27;
};

// Written as a "timepanel" element. Used by one thread at a time.
class TimeArea : public FaceArea {
 public:
  TimeArea(const AreaFrame& frame, TimeFace face) : FaceArea(frame), face_(std::move(face)) {}

  // 31 slots; the texts are the area's own.
  FaceRecord BuildRecord(std::u16string picture, std::u16string matrix) const override;
  const TimeFace& face() const { return face_; }

 protected:
  const char* ElementName() const override { return "timepanel"; }
  void AddFaceAttributes(Element* element) const override;
  ConvertFaceFn BoundRenderer() const override { return Converters().convert_time; }

 private:
  TimeFace face_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_TIME_AREA_H_
