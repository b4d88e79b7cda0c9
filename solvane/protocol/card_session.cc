/*
 * Checks a textual address and runs a caller's commands on a connection made just for them.
 * RunCardCommand parses the address, lets OpenCardSession connect, query the type and log in, then
 * passes the logged-in peer to the commands. A failed step ends the sequence, except the type
 * query and the logout, whose recorded causes are dropped so they cannot be taken for the reason
 * of a later result.
 */
#include "solvane/protocol/card_session.h"

#include <cstring>
#include <string>

#include "solvane.h"

#include "solvane/platform/socket.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"

namespace solvane::protocol {

namespace {
constexpr uint8_t kTypeQueryGroup = 3;
constexpr uint8_t kTypeQueryCode = 10;
constexpr size_t kTypeAnswerBuffer = 1024;
}  // namespace

Result ParseAddressText(const char* text, const char* what, platform::Ipv4* address) {
  if (text == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, std::string(what) + " is null");
  // Read at most one character past the limit: the host's buffer may not be terminated.
  const size_t length = strnlen(text, kMaxAddressText + 1);
  if (length > kMaxAddressText) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT, std::string(what) + " is longer than " +
                                                  std::to_string(kMaxAddressText) + " characters");
  }
  std::optional<platform::Ipv4> parsed = platform::ParseIpv4({text, length});
  if (!parsed) {
    return sdk::Fail(
        RESULT_INVALID_ARGUMENT,
        std::string(what) + " \"" + std::string(text, length) + "\" is not dotted IPv4");
  }
  *address = *parsed;
  return RESULT_OK;
}

Result ParseCardAddress(const char* text, platform::Ipv4* address) {
  return ParseAddressText(text, "the card address", address);
}

Result OpenCardSession(CClientPeer& peer, const platform::Ipv4& card) {
  if (!peer.Connect(card)) return RESULT_NO_CONNECTION;
  uint8_t data[kTypeAnswerBuffer];
  uint32_t n = 0;
  const size_t optional = sdk::CauseMark();  // a card that does not say keeps 0xFFFE
  // The type is the first two bytes, low byte first: 0x34 0x12 gives 0x1234. A shorter answer is
  // ignored.
  if (ExecuteQuery(peer, kTypeQueryGroup, kTypeQueryCode, {}, data, &n) == RESULT_OK && n >= 2) {
    peer.set_controller_type(util::GetLe16(data));
  }
  sdk::DropCausesSince(optional);
  return Login(peer);
}

Result RunCardCommand(const char* card_address, const CardCommands& commands, Ending ending) {
  platform::Ipv4 card;
  if (Result r = ParseCardAddress(card_address, &card); r != RESULT_OK) return r;
  CClientPeer peer;
  // On this early return the peer's destructor closes any open connection.
  if (Result r = OpenCardSession(peer, card); r != RESULT_OK) return r;
  // Kept until after the logout, which is sent even when the commands failed, so their result is
  // what the caller gets.
  const Result result = commands(peer);
  if (ending == Ending::kLogout) {
    const size_t ignored = sdk::CauseMark();
    (void)Logout(peer);
    sdk::DropCausesSince(ignored);
  }
  peer.Close();
  return result;
}

}  // namespace solvane::protocol
