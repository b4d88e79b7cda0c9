// The five fixed login values that the SDK and the card firmware share: both hash them into the
// login digest. The build-time values live here alone; the virtual card includes this header,
// and SOLVANE_LOGIN_KEY can replace them at run time for cards built with other values.
#ifndef SOLVANE_SDK_LOGIN_VALUES_H_
#define SOLVANE_SDK_LOGIN_VALUES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace solvane::sdk {

struct LoginValues {
  std::array<uint8_t, 4> a;
  std::array<uint8_t, 2> b;
  std::array<uint8_t, 2> c;
  std::array<uint8_t, 4> d;
  std::array<uint8_t, 4> e;
  bool operator==(const LoginValues&) const = default;
};

inline constexpr LoginValues kDefaultLoginValues = {
    {0x4B, 0x5A, 0x6C, 0x65}, {0x31, 0x9E}, {0x7D, 0x02}, {0xC3, 0x58, 0x11, 0xA0},
    {0x0F, 0x64, 0xE9, 0x27},
};

// 32 hexadecimal digits: A (4 bytes), B (2), C (2), D (4), E (4) in that order.
std::optional<LoginValues> ParseLoginKey(std::string_view hex);

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_LOGIN_VALUES_H_
