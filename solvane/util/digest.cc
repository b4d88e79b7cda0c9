#include "solvane/util/digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace solvane::util {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // one plain load, at any alignment
    return v;
  }
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t LoadBe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Feeds bytes through a 64-byte block buffer; whole blocks of the input skip the copy and go to
// `blocks` in one run.
template <class BlocksFn>
void Feed(std::span<const uint8_t> bytes, uint8_t* buffer, size_t* buffered, uint64_t* length,
          BlocksFn blocks) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  if (n == 0) return;  // an empty input may come with a null pointer; what is buffered stays
  *length += n;
  if (*buffered > 0) {
    size_t take = std::min(n, 64 - *buffered);
    std::memcpy(buffer + *buffered, p, take);
    *buffered += take;
    p += take;
    n -= take;
    if (*buffered < 64) return;
    blocks(buffer, 1);
    *buffered = 0;
  }
  if (n >= 64) {
    blocks(p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n > 0) std::memcpy(buffer, p, n);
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

namespace {

// A step's result is the b of the next step's round function, so a block is one chain of 64
// steps. Each form below leaves as little as it can until b is known: the word with its
// constant, and the parts without b (c ^ d, c & ~d, ~d), are ready before it.
template <int kShift>
[[gnu::always_inline]] inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t word) {
  a += word;
  a += ((c ^ d) & b) ^ d;
  a = Rotl(a, kShift) + b;
}

// G is (b & d) | (c & ~d); the two halves never share a bit, so they may be added one at a
// time, and c & ~d does not wait for b.
template <int kShift>
[[gnu::always_inline]] inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t word) {
  a += word + (c & ~d);
  a += b & d;
  a = Rotl(a, kShift) + b;
}

template <int kShift>
[[gnu::always_inline]] inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t word) {
  a += word;
  a += (c ^ d) ^ b;
  a = Rotl(a, kShift) + b;
}

template <int kShift>
[[gnu::always_inline]] inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d,
                                         uint32_t word) {
  a += word;
  a += (b | ~d) ^ c;
  a = Rotl(a, kShift) + b;
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// The state stays in registers from one block to the next, and each step reads its word from
// the caller's bytes in place: the loads depend on nothing, so they stay off the chain.
void Md5::Blocks(const uint8_t* blocks, size_t count) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count > 0; --count, blocks += 64) {
    auto x = [blocks](int i) { return LoadLe(blocks + 4 * i); };
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    StepF<7>(a, b, c, d, x(0) + 0xd76aa478);
    StepF<12>(d, a, b, c, x(1) + 0xe8c7b756);
    StepF<17>(c, d, a, b, x(2) + 0x242070db);
    StepF<22>(b, c, d, a, x(3) + 0xc1bdceee);
    StepF<7>(a, b, c, d, x(4) + 0xf57c0faf);
    StepF<12>(d, a, b, c, x(5) + 0x4787c62a);
    StepF<17>(c, d, a, b, x(6) + 0xa8304613);
    StepF<22>(b, c, d, a, x(7) + 0xfd469501);
    StepF<7>(a, b, c, d, x(8) + 0x698098d8);
    StepF<12>(d, a, b, c, x(9) + 0x8b44f7af);
    StepF<17>(c, d, a, b, x(10) + 0xffff5bb1);
    StepF<22>(b, c, d, a, x(11) + 0x895cd7be);
    StepF<7>(a, b, c, d, x(12) + 0x6b901122);
    StepF<12>(d, a, b, c, x(13) + 0xfd987193);
    StepF<17>(c, d, a, b, x(14) + 0xa679438e);
    StepF<22>(b, c, d, a, x(15) + 0x49b40821);

    StepG<5>(a, b, c, d, x(1) + 0xf61e2562);
    StepG<9>(d, a, b, c, x(6) + 0xc040b340);
    StepG<14>(c, d, a, b, x(11) + 0x265e5a51);
    StepG<20>(b, c, d, a, x(0) + 0xe9b6c7aa);
    StepG<5>(a, b, c, d, x(5) + 0xd62f105d);
    StepG<9>(d, a, b, c, x(10) + 0x02441453);
    StepG<14>(c, d, a, b, x(15) + 0xd8a1e681);
    StepG<20>(b, c, d, a, x(4) + 0xe7d3fbc8);
    StepG<5>(a, b, c, d, x(9) + 0x21e1cde6);
    StepG<9>(d, a, b, c, x(14) + 0xc33707d6);
    StepG<14>(c, d, a, b, x(3) + 0xf4d50d87);
    StepG<20>(b, c, d, a, x(8) + 0x455a14ed);
    StepG<5>(a, b, c, d, x(13) + 0xa9e3e905);
    StepG<9>(d, a, b, c, x(2) + 0xfcefa3f8);
    StepG<14>(c, d, a, b, x(7) + 0x676f02d9);
    StepG<20>(b, c, d, a, x(12) + 0x8d2a4c8a);

    StepH<4>(a, b, c, d, x(5) + 0xfffa3942);
    StepH<11>(d, a, b, c, x(8) + 0x8771f681);
    StepH<16>(c, d, a, b, x(11) + 0x6d9d6122);
    StepH<23>(b, c, d, a, x(14) + 0xfde5380c);
    StepH<4>(a, b, c, d, x(1) + 0xa4beea44);
    StepH<11>(d, a, b, c, x(4) + 0x4bdecfa9);
    StepH<16>(c, d, a, b, x(7) + 0xf6bb4b60);
    StepH<23>(b, c, d, a, x(10) + 0xbebfbc70);
    StepH<4>(a, b, c, d, x(13) + 0x289b7ec6);
    StepH<11>(d, a, b, c, x(0) + 0xeaa127fa);
    StepH<16>(c, d, a, b, x(3) + 0xd4ef3085);
    StepH<23>(b, c, d, a, x(6) + 0x04881d05);
    StepH<4>(a, b, c, d, x(9) + 0xd9d4d039);
    StepH<11>(d, a, b, c, x(12) + 0xe6db99e5);
    StepH<16>(c, d, a, b, x(15) + 0x1fa27cf8);
    StepH<23>(b, c, d, a, x(2) + 0xc4ac5665);

    StepI<6>(a, b, c, d, x(0) + 0xf4292244);
    StepI<10>(d, a, b, c, x(7) + 0x432aff97);
    StepI<15>(c, d, a, b, x(14) + 0xab9423a7);
    StepI<21>(b, c, d, a, x(5) + 0xfc93a039);
    StepI<6>(a, b, c, d, x(12) + 0x655b59c3);
    StepI<10>(d, a, b, c, x(3) + 0x8f0ccc92);
    StepI<15>(c, d, a, b, x(10) + 0xffeff47d);
    StepI<21>(b, c, d, a, x(1) + 0x85845dd1);
    StepI<6>(a, b, c, d, x(8) + 0x6fa87e4f);
    StepI<10>(d, a, b, c, x(15) + 0xfe2ce6e0);
    StepI<15>(c, d, a, b, x(6) + 0xa3014314);
    StepI<21>(b, c, d, a, x(13) + 0x4e0811a1);
    StepI<6>(a, b, c, d, x(4) + 0xf7537e82);
    StepI<10>(d, a, b, c, x(11) + 0xbd3af235);
    StepI<15>(c, d, a, b, x(2) + 0x2ad7d2bb);
    StepI<21>(b, c, d, a, x(9) + 0xeb86d391);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

void Md5::Update(std::span<const uint8_t> bytes) {
  Feed(bytes, buffer_, &buffered_, &length_,
       [this](const uint8_t* b, size_t count) { Blocks(b, count); });
}

std::array<uint8_t, 16> Md5::Final() {
  Pad(buffer_, buffered_, length_, false, [this](const uint8_t* b) { Blocks(b, 1); });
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
  Feed(bytes, buffer_, &buffered_, &length_, [this](const uint8_t* b, size_t count) {
    for (; count > 0; --count, b += 64) Block(b);
  });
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
