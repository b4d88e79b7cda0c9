// Message digests: MD5 (names every file the SDK writes) and SHA-1 (the login digest).
#ifndef SOLVANE_UTIL_DIGEST_H_
#define SOLVANE_UTIL_DIGEST_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace solvane::util {

// Streaming digests: Update any number of times, then Final once.
class Md5 {
 public:
  Md5();
  void Update(std::span<const uint8_t> bytes);
  std::array<uint8_t, 16> Final();

 private:
  void Blocks(const uint8_t* blocks, size_t count);  // count whole 64-byte blocks

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes so far
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

class Sha1 {
 public:
  Sha1();
  void Update(std::span<const uint8_t> bytes);
  std::array<uint8_t, 20> Final();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[5];
  uint64_t length_ = 0;
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

std::array<uint8_t, 16> Md5Of(std::span<const uint8_t> bytes);
std::array<uint8_t, 20> Sha1Of(std::span<const uint8_t> bytes);

// Lowercase hexadecimal, two characters a byte.
std::string ToHex(std::span<const uint8_t> bytes);

}  // namespace solvane::util

#endif  // SOLVANE_UTIL_DIGEST_H_
