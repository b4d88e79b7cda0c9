// What screen sizes each controller type accepts, and how a size change is finished.
#ifndef SOLVANE_DEVICE_SCREEN_LIMITS_H_
#define SOLVANE_DEVICE_SCREEN_LIMITS_H_

#include <cstdint>
#include <string>

namespace solvane::device {

enum class ScreenFinish {
  kNone,            // an unknown controller type: the change is refused
  kResumePlayback,  // the two small models take the new size without a restart
  kRestart,
};

ScreenFinish FinishFor(uint16_t controller_type);

// Checks a requested size against the controller type's limits and gives the effective size
// the card is told. False when the size is outside the limits. A type without limits accepts
// any size and is told the requested one.
bool EffectiveScreenSize(uint16_t controller_type, int16_t width, int16_t height,
                         uint16_t* effective_width, uint16_t* effective_height);

// Why EffectiveScreenSize refuses the size, in one line ("width must be 64 to 384 for
// controller type 0x0158"); "" when it takes it.
std::string ScreenSizeRefusal(uint16_t controller_type, int16_t width, int16_t height);

}  // namespace solvane::device

#endif  // SOLVANE_DEVICE_SCREEN_LIMITS_H_
