// The two frame checksums: CRC-16/ARC (short frames) and the zlib/Ethernet CRC-32 (long frames).
#ifndef SOLVANE_UTIL_CRC_H_
#define SOLVANE_UTIL_CRC_H_

#include <cstdint>
#include <span>

namespace solvane::util {

// Reflected polynomial 0xA001, initial value 0, no final exclusive-or.
uint16_t Crc16(std::span<const uint8_t> bytes);

// Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final complement. `previous` lets a
// caller continue over several pieces: Crc32(b, Crc32(a)) == Crc32(a followed by b).
// Uses the CPU's carry-less multiply where it has one, tables elsewhere; both give the same.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous = 0);

// The two ways of computing Crc32, for tests and benchmarks that must pin one down.
enum class Crc32Path {
  kTable,      // slicing by 16, any CPU
  kCarryless,  // PCLMULQDQ folding; only where Crc32CarrylessAvailable()
};
bool Crc32CarrylessAvailable();
uint32_t Crc32Using(Crc32Path path, std::span<const uint8_t> bytes, uint32_t previous = 0);

}  // namespace solvane::util

#endif  // SOLVANE_UTIL_CRC_H_
