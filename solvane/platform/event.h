// A Windows-style event on the standard library: set, reset and waited for with a bound.
#ifndef SOLVANE_PLATFORM_EVENT_H_
#define SOLVANE_PLATFORM_EVENT_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace solvane::platform {

// Any thread may call any member. A manual-reset event stays set until Reset; an auto-reset
// event is reset by the one wait it releases.
class Event {
 public:
  enum class Reset { kManual, kAuto };

  explicit Event(Reset reset = Reset::kManual) : auto_reset_(reset == Reset::kAuto) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within `timeout_ms`.
  bool Wait(uint32_t timeout_ms);

 private:
  const bool auto_reset_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;  // guarded by mu_
};

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_EVENT_H_
