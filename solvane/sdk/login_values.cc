/*
 * Decodes a hexadecimal key into the five login values, giving nullopt for a wrong length or a
 * character that is not a digit.
 */
#include "solvane/sdk/login_values.h"

#include <cstddef>

namespace solvane::sdk {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<LoginValues> ParseLoginKey(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  uint8_t bytes[16];
  for (size_t i = 0; i < 16; ++i) {
    int hi = HexDigit(hex[2 * i]);
    int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  LoginValues v;
  // One index runs through all five fields: 4 + 2 + 2 + 4 + 4 = 16 bytes.
  size_t at = 0;
  for (uint8_t& x : v.a) x = bytes[at++];
  for (uint8_t& x : v.b) x = bytes[at++];
  for (uint8_t& x : v.c) x = bytes[at++];
  for (uint8_t& x : v.d) x = bytes[at++];
  for (uint8_t& x : v.e) x = bytes[at++];
  return v;
}

}  // namespace solvane::sdk
