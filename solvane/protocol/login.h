// The login that opens a card connection for commands, and the logout that ends it.
#ifndef SOLVANE_PROTOCOL_LOGIN_H_
#define SOLVANE_PROTOCOL_LOGIN_H_

#include <array>
#include <cstdint>

#include "solvane/protocol/exchange.h"
#include "solvane/protocol/led_packet.h"
#include "solvane/sdk/login_values.h"

namespace solvane::protocol {

inline constexpr uint8_t kLoginGroup = 7;
inline constexpr uint8_t kLoginCode = 1;
inline constexpr uint8_t kLogoutCode = 2;
inline constexpr size_t kLoginPayloadSize = 164;
inline constexpr char kLoginUser[] = "guest";

using LoginChallenge = std::array<uint8_t, 16>;
using LoginPayload = std::array<uint8_t, kLoginPayloadSize>;

// 16 bytes from the shared generator, each r mod 253 + 2: never 0x00, 0x01 or 0xFF.
LoginChallenge DrawChallenge();

// The user name, the challenge and the SHA-1 digest the card checks with the same values.
LoginPayload BuildLoginPayload(const sdk::LoginValues& values, const LoginChallenge& challenge);

// 7/1 with a new challenge and the login values in force (5 s): 0, the card's reason code or
// 256 when it refused, 257 when no valid reply came.
Result Login(CLedPacket& peer);
// 7/2 (10 s). Callers ignore the result: the connection is closed right after.
Result Logout(CLedPacket& peer);

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_LOGIN_H_
