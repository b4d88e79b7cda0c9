// Lunar calendar areas: the date of the Chinese calendar, kept up to date by the card.
#ifndef SOLVANE_COMPOSITION_LUNAR_AREA_H_
#define SOLVANE_COMPOSITION_LUNAR_AREA_H_

#include <cstdint>
#include <string>

#include "solvane/composition/face_area.h"

namespace solvane::composition {

// The parameters of a lunar area, each at its stored width; pN is passed to the face renderer
// unchanged, N its position in KZ_CreateLunarArea. p21 is passed only when p19 is set.
struct LunarFace {
  std::u16string p6;
  uint8_t p7 = 0;
  bool p8 = false, p9 = false, p10 = false;
  uint8_t p11 = 0;
  bool p12 = false, p13 = false;
  int32_t p14 = 0;
  bool p15 = false;
  int32_t p16 = 0;
  bool p17 = false;
  int32_t p18 = 0;
  bool p19 = false;
  int32_t p20 = 0;
  std::u16string p21;
};

// Written as a "timepanel" element without a time difference. Used by one thread at a time.
class LunarArea : public FaceArea {
 public:
  LunarArea(const AreaFrame& frame, LunarFace face) : FaceArea(frame), face_(std::move(face)) {}

  // 28 slots; the texts are copies in 260-unit buffers.
  FaceRecord BuildRecord(std::u16string picture, std::u16string matrix) const override;
  const LunarFace& face() const { return face_; }

 protected:
  const char* ElementName() const override { return "timepanel"; }
  void AddFaceAttributes(Element*) const override {}
  ConvertFaceFn BoundRenderer() const override { return Converters().convert_lunar; }

 private:
  LunarFace face_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_LUNAR_AREA_H_
