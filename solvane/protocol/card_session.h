// The command sequence every direct-mode export runs on its own connection: check the
// address, connect, learn the controller type, log in, run the export's commands, log out,
// close.
#ifndef SOLVANE_PROTOCOL_CARD_SESSION_H_
#define SOLVANE_PROTOCOL_CARD_SESSION_H_

#include <cstdint>
#include <functional>

#include "solvane/platform/socket.h"
#include "solvane/protocol/client_peer.h"
#include "solvane/protocol/exchange.h"

namespace solvane::protocol {

inline constexpr size_t kMaxAddressText = 15;

// A card address from a host: 0 with `*address` set, or 272 for null, more than 15
// characters, or text that is not dotted IPv4.
Result ParseCardAddress(const char* text, platform::Ipv4* address);
// The same for any address argument; `what` names it in the cause ("the gateway").
Result ParseAddressText(const char* text, const char* what, platform::Ipv4* address);

// Connects (259 on failure), reads the controller type with 3/10 into the peer's header
// (0xFFFE stays when the card does not say) and logs in (its result; nothing more is sent on
// failure).
Result OpenCardSession(CClientPeer& peer, const platform::Ipv4& card);

// Exports that restart the card or change its screen size end without the logout.
enum class Ending { kLogout, kNoLogout };

using CardCommands = std::function<Result(CClientPeer& peer)>;

// The whole sequence around `commands`, which stop at their first failure and return it. The
// result is the first failing step's, or that of `commands`; the logout's is ignored.
Result RunCardCommand(const char* card_address, const CardCommands& commands,
                      Ending ending = Ending::kLogout);

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_CARD_SESSION_H_
