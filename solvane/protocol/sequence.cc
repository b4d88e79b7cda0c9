/*
 * Hands out sequence numbers from a lock-free counter that threads may share.
 */
#include "solvane/protocol/sequence.h"

#include <atomic>

namespace solvane::protocol {

namespace {
std::atomic<uint16_t> next_sequence{1};
}

uint16_t TakeSequenceNumber() {
  uint16_t current = next_sequence.load(std::memory_order_relaxed);
  uint16_t following;
  // A failed exchange reloads current, so following is worked out again; two threads never take
  // the same step of the counter.
  do {
    following = current >= 0x7FFF ? 1 : static_cast<uint16_t>(current + 1);
  } while (!next_sequence.compare_exchange_weak(current, following, std::memory_order_relaxed));
  return current;
}

void SetNextSequenceNumber(uint16_t value) {
  next_sequence.store(value == 0 || value > 0x7FFF ? 1 : value, std::memory_order_relaxed);
}

}  // namespace solvane::protocol
