// The screen on/off schedule: an INI document the card runs by itself.
#ifndef SOLVANE_DELIVERY_SWITCH_SCHEDULE_H_
#define SOLVANE_DELIVERY_SWITCH_SCHEDULE_H_

#include <array>
#include <cstdint>
#include <string>

namespace solvane::delivery {

using Result = int32_t;

inline constexpr size_t kSwitchTimes = 8;
inline constexpr char kScheduleFileName[] = "screen_switch.sch";

// The schedule's text, CR LF lines: one task per time that is neither null nor empty, numbered
// without gaps; even arguments switch the screen on, odd ones off. Empty when there is none.
std::string ScheduleDocument(const std::array<const char*, kSwitchTimes>& times);

// Writes the schedule into the log directory and uploads it over the previous one (STOR).
// 266 without any traffic when no time is given; 264 when the local file cannot be written
// (nothing is uploaded then), the FTP login or the upload fails.
Result SwitchOnTime(const char* card_address, const std::array<const char*, kSwitchTimes>& times);

}  // namespace solvane::delivery

#endif  // SOLVANE_DELIVERY_SWITCH_SCHEDULE_H_
