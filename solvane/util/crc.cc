#include "solvane/util/crc.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SOLVANE_CRC_CARRYLESS 1
#endif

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

// Advances the (complemented) CRC register over n bytes.
uint32_t TableUpdate(uint32_t crc, const uint8_t* p, size_t n) {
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
  return crc;
}

#ifdef SOLVANE_CRC_CARRYLESS

// Folding with carry-less multiplication: four 128-bit lanes of the message are each multiplied
// by x^(512±32) mod P and added onto the next 64 bytes, so the CPU runs four independent
// multiply chains. At the end the lanes fold into one, that one to 64 and then 32 bits, and a
// Barrett reduction leaves the register. All constants are bit-reflected powers of x modulo the
// CRC-32 polynomial P, as the reflected register needs them.
constexpr uint64_t kFold4Low = 0x0154442bd4;   // x^(4*128+32) mod P
constexpr uint64_t kFold4High = 0x01c6e41596;  // x^(4*128-32) mod P
constexpr uint64_t kFold1Low = 0x01751997d0;   // x^(128+32) mod P
constexpr uint64_t kFold1High = 0x00ccaa009e;  // x^(128-32) mod P
constexpr uint64_t kFold64 = 0x0163cd6124;     // x^64 mod P
constexpr uint64_t kPoly = 0x01db710641;       // P itself, reflected
constexpr uint64_t kBarrett = 0x01f7011641;    // floor(x^64 / P), reflected

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i by,
                                                             __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Advances the register over n bytes, n a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t CarrylessUpdate(uint32_t crc, const uint8_t* p,
                                                                  size_t n) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  n -= 64;
  const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
  while (n >= 64) {
    x1 = Fold(x1, fold4, Load(p));
    x2 = Fold(x2, fold4, Load(p + 16));
    x3 = Fold(x3, fold4, Load(p + 32));
    x4 = Fold(x4, fold4, Load(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
  x1 = Fold(x1, fold1, x2);
  x1 = Fold(x1, fold1, x3);
  x1 = Fold(x1, fold1, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, fold1, Load(p));

  // 128 bits to 64: the low half folds onto the high half.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold1, 0x10));
  // 64 bits to 32 (plus the 32 carried above them).
  const __m128i fold64 = _mm_set_epi64x(0, kFold64);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00));
  // Barrett: q = floor(x1 / P) by multiplying with the reciprocal, then x1 - q * P.
  const __m128i poly = _mm_set_epi64x(kBarrett, kPoly);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

bool DetectCarryless() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif  // SOLVANE_CRC_CARRYLESS

// Below this the fold's set-up costs more than the tables.
constexpr size_t kCarrylessMin = 64;

uint32_t Update(Crc32Path path, uint32_t crc, const uint8_t* p, size_t n) {
#ifdef SOLVANE_CRC_CARRYLESS
  if (path == Crc32Path::kCarryless && n >= kCarrylessMin) {
    const size_t whole = n & ~size_t{15};
    crc = CarrylessUpdate(crc, p, whole);
    p += whole;
    n -= whole;
  }
#else
  (void)path;
#endif
  return TableUpdate(crc, p, n);
}

}  // namespace

uint16_t Crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ b) & 0xFF]);
  return crc;
}

bool Crc32CarrylessAvailable() {
#ifdef SOLVANE_CRC_CARRYLESS
  static const bool available = DetectCarryless();
  return available;
#else
  return false;
#endif
}

uint32_t Crc32Using(Crc32Path path, std::span<const uint8_t> bytes, uint32_t previous) {
  if (path == Crc32Path::kCarryless && !Crc32CarrylessAvailable()) path = Crc32Path::kTable;
  return ~Update(path, ~previous, bytes.data(), bytes.size());
}

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous) {
  static const Crc32Path path =
      Crc32CarrylessAvailable() ? Crc32Path::kCarryless : Crc32Path::kTable;
  return ~Update(path, ~previous, bytes.data(), bytes.size());
}

}  // namespace solvane::util
