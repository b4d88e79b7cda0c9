#include "solvane/util/digest.h"

#include <algorithm>
#include <cstring>

namespace solvane::util {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t LoadBe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Feeds bytes through a 64-byte block buffer; whole blocks of the input skip the copy.
template <class BlockFn>
void Feed(std::span<const uint8_t> bytes, uint8_t* buffer, size_t* buffered, uint64_t* length,
          BlockFn block) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  if (n == 0) return;  // what is buffered stays
  *length += n;
  if (*buffered > 0) {
    size_t take = std::min(n, 64 - *buffered);
    std::memcpy(buffer + *buffered, p, take);
    *buffered += take;
    p += take;
    n -= take;
    if (*buffered < 64) return;
    block(buffer);
    *buffered = 0;
  }
  for (; n >= 64; p += 64, n -= 64) block(p);
  if (n > 0) std::memcpy(buffer, p, n);  // an empty input may come with a null pointer
  *buffered = n;
}

// The padding of both digests: 0x80, zeros, and the bit length in the last 8 bytes.
template <class BlockFn>
void Pad(uint8_t* buffer, size_t buffered, uint64_t length, bool big_endian, BlockFn block) {
  buffer[buffered++] = 0x80;
  if (buffered > 56) {
    std::memset(buffer + buffered, 0, 64 - buffered);
    block(buffer);
    buffered = 0;
  }
  std::memset(buffer + buffered, 0, 56 - buffered);
  uint64_t bits = length * 8;
  for (int i = 0; i < 8; ++i) {
    buffer[56 + i] = static_cast<uint8_t>(bits >> (big_endian ? 56 - 8 * i : 8 * i));
  }
  block(buffer);
}

}  // namespace

// ---- MD5 ----------------------------------------------------------------------------------

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Block(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

#define MD5_STEP(f, w, p, q, r, data, s) \
  w += f(p, q, r) + (data);              \
  w = Rotl(w, s) + p;
#define MD5_F(p, q, r) ((r) ^ ((p) & ((q) ^ (r))))
// G is (p & r) | (q & ~r); the two halves never share a bit, so they may be added, and
// q & ~r does not wait for p, the word the step before has just produced.
#define MD5_STEP_G(w, p, q, r, data, s) \
  w += (data) + ((q) & ~(r));            \
  w += (p) & (r);                        \
  w = Rotl(w, s) + p;
#define MD5_H(p, q, r) ((p) ^ (q) ^ (r))
#define MD5_I(p, q, r) ((q) ^ ((p) | ~(r)))

  MD5_STEP(MD5_F, a, b, c, d, x[0] + 0xd76aa478, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[1] + 0xe8c7b756, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[2] + 0x242070db, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[3] + 0xc1bdceee, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[4] + 0xf57c0faf, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[5] + 0x4787c62a, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[6] + 0xa8304613, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[7] + 0xfd469501, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[8] + 0x698098d8, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[9] + 0x8b44f7af, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[10] + 0xffff5bb1, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[11] + 0x895cd7be, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[12] + 0x6b901122, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[13] + 0xfd987193, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[14] + 0xa679438e, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[15] + 0x49b40821, 22)

  MD5_STEP_G(a, b, c, d, x[1] + 0xf61e2562, 5)
  MD5_STEP_G(d, a, b, c, x[6] + 0xc040b340, 9)
  MD5_STEP_G(c, d, a, b, x[11] + 0x265e5a51, 14)
  MD5_STEP_G(b, c, d, a, x[0] + 0xe9b6c7aa, 20)
  MD5_STEP_G(a, b, c, d, x[5] + 0xd62f105d, 5)
  MD5_STEP_G(d, a, b, c, x[10] + 0x02441453, 9)
  MD5_STEP_G(c, d, a, b, x[15] + 0xd8a1e681, 14)
  MD5_STEP_G(b, c, d, a, x[4] + 0xe7d3fbc8, 20)
  MD5_STEP_G(a, b, c, d, x[9] + 0x21e1cde6, 5)
  MD5_STEP_G(d, a, b, c, x[14] + 0xc33707d6, 9)
  MD5_STEP_G(c, d, a, b, x[3] + 0xf4d50d87, 14)
  MD5_STEP_G(b, c, d, a, x[8] + 0x455a14ed, 20)
  MD5_STEP_G(a, b, c, d, x[13] + 0xa9e3e905, 5)
  MD5_STEP_G(d, a, b, c, x[2] + 0xfcefa3f8, 9)
  MD5_STEP_G(c, d, a, b, x[7] + 0x676f02d9, 14)
  MD5_STEP_G(b, c, d, a, x[12] + 0x8d2a4c8a, 20)

  MD5_STEP(MD5_H, a, b, c, d, x[5] + 0xfffa3942, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[8] + 0x8771f681, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[11] + 0x6d9d6122, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[14] + 0xfde5380c, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[1] + 0xa4beea44, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[4] + 0x4bdecfa9, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[7] + 0xf6bb4b60, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[10] + 0xbebfbc70, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[13] + 0x289b7ec6, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[0] + 0xeaa127fa, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[3] + 0xd4ef3085, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[6] + 0x04881d05, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[9] + 0xd9d4d039, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[12] + 0xe6db99e5, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[15] + 0x1fa27cf8, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[2] + 0xc4ac5665, 23)

  MD5_STEP(MD5_I, a, b, c, d, x[0] + 0xf4292244, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[7] + 0x432aff97, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[14] + 0xab9423a7, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[5] + 0xfc93a039, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[12] + 0x655b59c3, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[3] + 0x8f0ccc92, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[10] + 0xffeff47d, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[1] + 0x85845dd1, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[8] + 0x6fa87e4f, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[15] + 0xfe2ce6e0, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[6] + 0xa3014314, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[13] + 0x4e0811a1, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[4] + 0xf7537e82, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[11] + 0xbd3af235, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[2] + 0x2ad7d2bb, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[9] + 0xeb86d391, 21)

#undef MD5_STEP
#undef MD5_F
#undef MD5_STEP_G
#undef MD5_H
#undef MD5_I

  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::Update(std::span<const uint8_t> bytes) {
  Feed(bytes, buffer_, &buffered_, &length_, [this](const uint8_t* b) { Block(b); });
}

std::array<uint8_t, 16> Md5::Final() {
  Pad(buffer_, buffered_, length_, false, [this](const uint8_t* b) { Block(b); });
  std::array<uint8_t, 16> out;
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return out;
}

// ---- SHA-1 --------------------------------------------------------------------------------

Sha1::Sha1() : state_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {}

void Sha1::Block(const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe(block + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::Update(std::span<const uint8_t> bytes) {
  Feed(bytes, buffer_, &buffered_, &length_, [this](const uint8_t* b) { Block(b); });
}

std::array<uint8_t, 20> Sha1::Final() {
  Pad(buffer_, buffered_, length_, true, [this](const uint8_t* b) { Block(b); });
  std::array<uint8_t, 20> out;
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// ---- helpers ------------------------------------------------------------------------------

std::array<uint8_t, 16> Md5Of(std::span<const uint8_t> bytes) {
  Md5 md5;
  md5.Update(bytes);
  return md5.Final();
}

std::array<uint8_t, 20> Sha1Of(std::span<const uint8_t> bytes) {
  Sha1 sha1;
  sha1.Update(bytes);
  return sha1.Final();
}

std::string ToHex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

}  // namespace solvane::util
