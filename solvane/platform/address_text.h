// Card addresses as hosts write them: dotted IPv4 text, checked the way the socket API reads it.
#ifndef SOLVANE_PLATFORM_ADDRESS_TEXT_H_
#define SOLVANE_PLATFORM_ADDRESS_TEXT_H_

#include <optional>
#include <string_view>

#include "solvane/platform/socket.h"

namespace solvane::platform {

// What inet_pton accepts for IPv4: four decimal numbers 0..255 without leading zeros,
// so "255.255.255.255" is valid text. Anything else, an embedded NUL included, is nullopt.
std::optional<Ipv4> ParseDottedIpv4(std::string_view text);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_ADDRESS_TEXT_H_
