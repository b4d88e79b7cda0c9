// Time as the SDK counts it.
#ifndef SOLVANE_PLATFORM_TICK_H_
#define SOLVANE_PLATFORM_TICK_H_

#include <cstdint>

namespace solvane::platform {

// Milliseconds of a steady clock, cut to 32 bits: it wraps after about 49.7 days, so compare
// ticks by unsigned difference, never by order.
uint32_t TickCount();

void SleepMillis(uint32_t millis);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_TICK_H_
