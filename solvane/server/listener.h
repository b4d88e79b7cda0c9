// The SDK's current listener, and the sequence every server-mode command runs on a session.
#ifndef SOLVANE_SERVER_LISTENER_H_
#define SOLVANE_SERVER_LISTENER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "solvane/protocol/exchange.h"
#include "solvane/server/led_block_server.h"

namespace solvane::server {

using protocol::Result;

// 0 when a listener runs already or now listens on `port`; otherwise the socket error, and
// there is no listener.
Result StartListener(uint16_t port);
void CloseListener();
// The running listener, or null. Holding it keeps it allocated (not running) past
// CloseListener.
std::shared_ptr<CLedBlockServer> CurrentListener();

// How a command sequence ends on its session.
enum class SessionEnding {
  kLogout,
  // The card restarts on success, so nothing follows and the session is dropped.
  kDropOnSuccess,
};

using SessionCommands = std::function<Result(CLedDevice& session)>;

// Finds the card (259 when no session has the identifier, 272 for a null one), waits its turn,
// logs in, runs `commands` and logs out. The first failing step's result, or that of
// `commands`.
Result RunSessionCommand(const uint8_t* card_id, const SessionCommands& commands,
                         SessionEnding ending = SessionEnding::kLogout);
Result RunSessionCommand(const CardId& card_id, const SessionCommands& commands,
                         SessionEnding ending = SessionEnding::kLogout);

// The session of the card, or null (no listener, or no such card).
std::shared_ptr<CLedDevice> FindSession(const CardId& card_id);
// As RunSessionCommand, on a session found earlier: a retired one fails at the login.
Result RunOnSession(const std::shared_ptr<CLedDevice>& session, const SessionCommands& commands,
                    SessionEnding ending = SessionEnding::kLogout);

CardId ToCardId(const uint8_t* bytes);

// How long a command waits for another command to the same card to finish.
inline constexpr uint32_t kTurnTimeoutMs = 60000;

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_LISTENER_H_
