// Changing a card's state, over any logged-in peer (direct mode or a server-mode session).
#ifndef SOLVANE_DEVICE_DEVICE_CONTROLS_H_
#define SOLVANE_DEVICE_DEVICE_CONTROLS_H_

#include <cstdint>

#include "solvane/platform/socket.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::device {

using protocol::CLedPacket;
using protocol::Result;

// 11/6 to pause (its result ignored), then 128/3, whose result counts.
Result StopPlay(CLedPacket& peer);
Result SetVolume(CLedPacket& peer, uint8_t volume);
Result AdjustBrightness(CLedPacket& peer, uint8_t mode, const uint8_t* table96);
Result SetScreenPower(CLedPacket& peer, bool on);
Result LockProgram(CLedPacket& peer, uint16_t value, uint8_t flag);
Result UnlockProgram(CLedPacket& peer);

// 2/4 for direct mode (server null) or server mode, then the restart the change needs.
// `restarted` tells whether the card acknowledged the restart, after which it is gone and no
// logout can follow.
Result SetConnectionMode(CLedPacket& peer, const platform::Ipv4* server, uint16_t port,
                         bool* restarted);

}  // namespace solvane::device

#endif  // SOLVANE_DEVICE_DEVICE_CONTROLS_H_
