/*
 * Fails the n-th call after arming; calls made while disarmed are not counted.
 */
#include "solvane/platform/fault_injection.h"

#include <atomic>
#include <cerrno>

namespace solvane::platform {

namespace {
std::atomic<uint64_t> target{0};
std::atomic<uint64_t> calls{0};
}  // namespace

void ArmFault(uint64_t n) {
  // A call that loads the target between these stores sees 0 and leaves the restarted count alone.
  target.store(0);
  calls.store(0);
  target.store(n);
}

uint64_t CallsSinceArmed() { return calls.load(); }

int InjectedFault() {
  const uint64_t n = target.load(std::memory_order_relaxed);
  if (n == 0) return 0;
  return calls.fetch_add(1) + 1 == n ? EIO : 0;
}

}  // namespace solvane::platform
