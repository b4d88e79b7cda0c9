// The picture-area exports: creating a picture area and adding its image and text units.
#include <memory>

#include "solvane.h"

#include "solvane/composition/host_object.h"
#include "solvane/composition/pic_area.h"
#include "solvane/sdk/guarded.h"

using solvane::composition::AreaFrame;
using solvane::composition::HandleKind;
using solvane::composition::Handles;
using solvane::composition::PicArea;
using solvane::composition::PicUnit;
using solvane::sdk::Guarded;
using solvane::sdk::GuardedVoid;

namespace {

// Shared body of the image and text unit exports, which differ in the `image` flag alone. The
// casts keep the low bits of out-of-range numbers: an effect of 257 is stored as 1, a stay time of
// 65536 as 0.
void AddUnit(KZ_Area* area, const solvane_char16* path, int32_t effect, int32_t speed,
             int32_t stay_time, bool image) {
  if (path == nullptr) return;
  // Built before the lock is taken, so copying the path does not hold up other users of the handle
  // table.
  PicUnit unit(path, static_cast<uint8_t>(effect), static_cast<uint8_t>(speed),
               static_cast<uint16_t>(stay_time), image);
  // Held from the lookup to the append, so the pointer found is used under the lock it was found
  // under.
  auto lock = Handles().lock();
  PicArea* pic = Handles().Find<PicArea>(area, HandleKind::kArea);
  // With no result to return, a handle that yields no picture area is passed over silently.
  if (pic == nullptr) return;
  pic->AddUnit(std::move(unit));
}

}  // namespace

extern "C" {

SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreatePicArea(int32_t x, int32_t y, int32_t width,
                                                   int32_t height, int32_t transparency,
                                                   int32_t window_type, int32_t reserved) {
  return Guarded(
      [&] {
        // Narrowed like the unit numbers: a width of 70000 becomes 4464.
        AreaFrame frame{static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(width), static_cast<int16_t>(height),
                        static_cast<uint8_t>(transparency)};
        // The unique_ptr owns the area until Adopt takes it, so an exception before that frees it.
        auto area =
            std::make_unique<PicArea>(frame, static_cast<uint8_t>(window_type), reserved != 0);
        auto lock = Handles().lock();
        return static_cast<KZ_Area*>(Handles().Adopt(std::move(area), HandleKind::kArea));
      },
      static_cast<KZ_Area*>(nullptr));
}

SOLVANE_API void SOLVANE_CALL KZ_PicAreaAddImageUnit(KZ_Area* area, const solvane_char16* path,
                                                     int32_t effect, int32_t speed,
                                                     int32_t stay_time) {
  GuardedVoid([&] { AddUnit(area, path, effect, speed, stay_time, true); });
}

SOLVANE_API void SOLVANE_CALL KZ_PicAreaAddRtfUnit(KZ_Area* area, const solvane_char16* path,
                                                   int32_t effect, int32_t speed,
                                                   int32_t stay_time) {
  GuardedVoid([&] { AddUnit(area, path, effect, speed, stay_time, false); });
}

}  // extern "C"
