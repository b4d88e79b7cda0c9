/*
 * Opens and ends a card session with one command exchange each. Login draws a new challenge,
 * hashes it together with the login values and the user name, and sends only name, challenge and
 * digest, so the values themselves stay out of the frame. Logout sends an empty payload.
 */
#include "solvane/protocol/login.h"

#include <algorithm>
#include <cstring>

#include "solvane/sdk/lifecycle.h"
#include "solvane/sdk/settings.h"
#include "solvane/util/digest.h"

namespace solvane::protocol {

namespace {
constexpr size_t kUserField = 128;
constexpr size_t kChallengeAt = 128;
// The 20-byte SHA-1 digest ends the payload exactly: 144 + 20 = 164.
constexpr size_t kDigestAt = 144;
constexpr size_t kMessageUserField = 32;
}  // namespace

LoginChallenge DrawChallenge() {
  LoginChallenge challenge;
  for (uint8_t& b : challenge) b = static_cast<uint8_t>(sdk::Random() % 253 + 2);
  return challenge;
}

LoginPayload BuildLoginPayload(const sdk::LoginValues& values, const LoginChallenge& challenge) {
  const size_t user_length = sizeof kLoginUser - 1;
  // The parts fill it exactly: 4 + 2 + 16 + 2 + 32 + 4 + 4 = 64.
  uint8_t message[64] = {};
  uint8_t* at = message;
  at = std::copy(values.a.begin(), values.a.end(), at);
  at = std::copy(values.b.begin(), values.b.end(), at);
  at = std::copy(challenge.begin(), challenge.end(), at);
  at = std::copy(values.c.begin(), values.c.end(), at);
  std::memcpy(at, kLoginUser, user_length);
  // Steps over the whole field, so the 27 zero bytes after the 5-byte name are hashed too.
  at += kMessageUserField;
  at = std::copy(values.d.begin(), values.d.end(), at);
  std::copy(values.e.begin(), values.e.end(), at);
  const auto digest = util::Sha1Of(message);

  LoginPayload payload = {};
  static_assert(sizeof kLoginUser <= kUserField);
  std::memcpy(payload.data(), kLoginUser, user_length);
  std::copy(challenge.begin(), challenge.end(), payload.begin() + kChallengeAt);
  std::copy(digest.begin(), digest.end(), payload.begin() + kDigestAt);
  return payload;
}

Result Login(CLedPacket& peer) {
  const LoginPayload payload =
      BuildLoginPayload(sdk::CurrentSettings().login_values, DrawChallenge());
  return ExecuteCommand(peer, kLoginGroup, kLoginCode, payload, kLoginTimeoutSeconds);
}

Result Logout(CLedPacket& peer) {
  return ExecuteCommand(peer, kLoginGroup, kLogoutCode, {}, kCommandTimeoutSeconds);
}

}  // namespace solvane::protocol
