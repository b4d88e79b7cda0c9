/*
 * Decides by controller type whether a requested screen size is allowed, which size the card is
 * told, and how the change is finished. EffectiveScreenSize and ScreenSizeRefusal walk the same
 * table and make the same tests in the same order, so a new test must go into both, or a size
 * could be refused without a reason. FinishFor works from its own lists, which include types the
 * limits table lacks.
 */
#include "solvane/device/screen_limits.h"

#include <cstdio>

namespace solvane::device {

namespace {

struct Limits {
  uint16_t type;
  int32_t min_width, max_width, min_height, max_height;
  int64_t max_area;  // 0: no limit
  // A fixed effective size, or 0 to derive it from the request.
  uint16_t effective_width, effective_height;
};

// All bounds are inclusive. Each type has one row, and the lookups stop at the first match.
constexpr Limits kLimits[] = {
    {0x0158, 64, 384, 32, 384, 0, 384, 384},
    {0x0258, 64, 384, 32, 256, 0, 384, 256},
    {0x0358, 64, 2048, 32, 1024, 480000, 0, 0},
    {0x0458, 128, 1920, 96, 1024, 921600, 1920, 1080},
    {0x0558, 128, 1920, 96, 1024, 1966080, 1920, 1080},
    {0x0658, 128, 1920, 96, 1024, 480000, 0, 0},
    {0x0758, 128, 4080, 96, 2048, 4147200, 0, 0},
};

constexpr uint16_t kRestartingTypes[] = {0x0358, 0x0458, 0x0558, 0x0658, 0x0758, 0x0858, 0x0958,
                                         0x0A58, 0x0B58, 0x0C58, 0x0D58, 0x0E58, 0x0F58, 0x1058,
                                         0x1158, 0x1258, 0x2258, 0x2358, 0x2458};

}  // namespace

ScreenFinish FinishFor(uint16_t controller_type) {
  if (controller_type == 0x0158 || controller_type == 0x0258) return ScreenFinish::kResumePlayback;
  for (uint16_t t : kRestartingTypes) {
    if (t == controller_type) return ScreenFinish::kRestart;
  }
  return ScreenFinish::kNone;
}

bool EffectiveScreenSize(uint16_t controller_type, int16_t width, int16_t height,
                         uint16_t* effective_width, uint16_t* effective_height) {
  for (const Limits& l : kLimits) {
    if (l.type != controller_type) continue;
    if (width < l.min_width || width > l.max_width || height < l.min_height ||
        height > l.max_height) {
      return false;
    }
    // Both sides can be in range and the area still too large: for type 0x0358, 1000 x 480 is
    // exactly 480000 and passes, while 1024 x 480 is 491520 and fails.
    if (l.max_area != 0 && int64_t{width} * height > l.max_area) return false;
    // Only the width is tested, so a row must set both fixed sizes or neither.
    if (l.effective_width != 0) {
      *effective_width = l.effective_width;
      *effective_height = l.effective_height;
    } else {
      // Rounds the width up to a multiple of 32, then to at least 128: 130 gives 160, and 64 stays
      // 64 and then becomes 128. The height is only raised to 64, never rounded.
      int32_t w = width % 32 == 0 ? width : (width / 32 + 1) * 32;
      *effective_width = static_cast<uint16_t>(w < 128 ? 128 : w);
      *effective_height = static_cast<uint16_t>(height < 64 ? 64 : height);
    }
    return true;
  }
  *effective_width = static_cast<uint16_t>(width);
  *effective_height = static_cast<uint16_t>(height);
  return true;
}

std::string ScreenSizeRefusal(uint16_t controller_type, int16_t width, int16_t height) {
  // Room for "0x", four hex digits and the terminator, the longest a 16-bit type can need.
  char type[8];
  std::snprintf(type, sizeof type, "0x%04X", controller_type);
  const std::string model = std::string(" for controller type ") + type;
  for (const Limits& l : kLimits) {
    if (l.type != controller_type) continue;
    const auto range = [](const char* what, int32_t low, int32_t high, int32_t value) {
      return std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high) +
             ", not " + std::to_string(value);
    };
    if (width < l.min_width || width > l.max_width) {
      return range("width", l.min_width, l.max_width, width) + model;
    }
    if (height < l.min_height || height > l.max_height) {
      return range("height", l.min_height, l.max_height, height) + model;
    }
    if (l.max_area != 0 && int64_t{width} * height > l.max_area) {
      return std::to_string(width) + " x " + std::to_string(height) + " is more than the " +
             std::to_string(l.max_area) + " pixels allowed" + model;
    }
    return "";
  }
  return "";
}

}  // namespace solvane::device
