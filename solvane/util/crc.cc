#include "solvane/util/crc.h"

#include <array>

namespace solvane::util {

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Slicing by 16: table[k][b] is the CRC of byte b followed by k zero bytes, so sixteen input
// bytes fold into the register with sixteen independent lookups.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (unsigned i = 0; i < 256; ++i) {
    for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr auto kCrc16Table = MakeCrc16Table();
constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint16_t Crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ b) & 0xFF]);
  return crc;
}

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous) {
  uint32_t crc = ~previous;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n >= 16) {
    uint32_t a = LoadLe32(p) ^ crc;
    uint32_t b = LoadLe32(p + 4);
    uint32_t c = LoadLe32(p + 8);
    uint32_t d = LoadLe32(p + 12);
    crc = kCrc32[15][a & 0xFF] ^ kCrc32[14][(a >> 8) & 0xFF] ^ kCrc32[13][(a >> 16) & 0xFF] ^
          kCrc32[12][a >> 24] ^ kCrc32[11][b & 0xFF] ^ kCrc32[10][(b >> 8) & 0xFF] ^
          kCrc32[9][(b >> 16) & 0xFF] ^ kCrc32[8][b >> 24] ^ kCrc32[7][c & 0xFF] ^
          kCrc32[6][(c >> 8) & 0xFF] ^ kCrc32[5][(c >> 16) & 0xFF] ^ kCrc32[4][c >> 24] ^
          kCrc32[3][d & 0xFF] ^ kCrc32[2][(d >> 8) & 0xFF] ^ kCrc32[1][(d >> 16) & 0xFF] ^
          kCrc32[0][d >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) crc = (crc >> 8) ^ kCrc32[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

}  // namespace solvane::util
