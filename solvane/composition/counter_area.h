// Count-down areas: the days, hours, minutes and seconds to (or since) a target moment.
#ifndef SOLVANE_COMPOSITION_COUNTER_AREA_H_
#define SOLVANE_COMPOSITION_COUNTER_AREA_H_

#include <cstdint>
#include <string>

#include "solvane/composition/face_area.h"

namespace solvane::composition {

// The parameters of a count-down area, each at its stored width; pN is passed to the face
// renderer unchanged, N its position in KZ_CreateTimeCounterArea. p29 is passed only when p27
// is set.
struct CounterFace {
  std::u16string p6;
  uint8_t p7 = 0;
  bool p8 = false, p9 = false, p10 = false;
  uint8_t p11 = 0;
  bool p12 = false;
  std::u16string target_date, target_time;  // p13, p14
  bool time_flag = false;                   // p15
  int32_t p16 = 0;
  bool day_enable = false;  // p17
  std::u16string day_text;  // p18
  bool hour_enable = false;
  std::u16string hour_text;
  bool min_enable = false;
  std::u16string min_text;
  bool sec_enable = false;
  std::u16string sec_text;                       // p24
  bool add_enable = false, unit_enable = false;  // p25, p26
  bool p27 = false;
  int32_t p28 = 0;
  std::u16string p29;
};

// Written as a "countdownpanel" element. Used by one thread at a time.
class CounterArea : public FaceArea {
 public:
  CounterArea(const AreaFrame& frame, CounterFace face) : FaceArea(frame), face_(std::move(face)) {}

  // 44 slots; the texts are copies (p6 and p29 in 260-unit buffers, the others in 256).
  FaceRecord BuildRecord(std::u16string picture, std::u16string matrix) const override;
  const CounterFace& face() const { return face_; }

 protected:
  const char* ElementName() const override { return "countdownpanel"; }
  void AddFaceAttributes(Element* element) const override;
  ConvertFaceFn BoundRenderer() const override { return Converters().convert_count_down; }

 private:
  CounterFace face_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_COUNTER_AREA_H_
