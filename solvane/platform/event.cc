/*
 * Keeps a flag under a mutex, with a condition variable to wake its waiters.
 */
#include "solvane/platform/event.h"

#include <chrono>

namespace solvane::platform {

void Event::Set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard lock(mu_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return set_; })) {
    return false;
  }
  // Cleared under the same lock that saw it set, so of several threads woken by one Set only one
  // gets through.
  if (auto_reset_) set_ = false;
  return true;
}

}  // namespace solvane::platform
