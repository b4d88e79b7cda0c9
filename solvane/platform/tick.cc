/*
 * Reads a clock that changes to the system time do not move, and pauses the calling thread.
 */
#include "solvane/platform/tick.h"

#include <chrono>
#include <thread>

namespace solvane::platform {

uint32_t TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Keeps the low 32 bits: from 4294967290 to a later 4, the unsigned difference is 10.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SleepMillis(uint32_t millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

}  // namespace solvane::platform
