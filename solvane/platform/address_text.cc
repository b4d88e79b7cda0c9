/*
 * Lets inet_pton judge the text and returns the four bytes in network order.
 */
#include "solvane/platform/address_text.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>

namespace solvane::platform {

std::optional<Ipv4> ParseDottedIpv4(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  in_addr address{};
  if (::inet_pton(AF_INET, terminated.c_str(), &address) != 1) return std::nullopt;
  Ipv4 result;
  std::memcpy(result.bytes, &address.s_addr, 4);
  return result;
}

}  // namespace solvane::platform
