// The frame sequence number: one counter for the whole process, shared by every peer.
#ifndef SOLVANE_PROTOCOL_SEQUENCE_H_
#define SOLVANE_PROTOCOL_SEQUENCE_H_

#include <cstdint>

namespace solvane::protocol {

// The current value, advancing the counter atomically: 1, 2, ... 0x7FFF, then 1 again.
// 0 and 0x8000 never appear.
uint16_t TakeSequenceNumber();

// Test hook: the value the next frame takes.
void SetNextSequenceNumber(uint16_t value);

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_SEQUENCE_H_
