// Command sequences shared by direct mode and server mode: each runs over any logged-in peer.
#ifndef SOLVANE_DEVICE_CARD_SEQUENCES_H_
#define SOLVANE_DEVICE_CARD_SEQUENCES_H_

#include <cstdint>

#include "solvane/protocol/exchange.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::device {

using protocol::Result;

// Sets the card's clock to the host's local time.
Result SendClock(protocol::CLedPacket& peer);

// Restarts the card and, once it has acknowledged, waits for it to come back up (13 s).
Result RestartCard(protocol::CLedPacket& peer, uint8_t argument);

// Changes the screen size: stops playback, checks the size against the controller type, sends
// it with a full-brightness table, then resumes or restarts as the model needs.
Result SetScreenSizeSequence(protocol::CLedPacket& peer, int16_t width, int16_t height);

// Test hook: how long RestartCard waits after the acknowledgement.
void SetRestartWaitMillis(uint32_t millis);

}  // namespace solvane::device

#endif  // SOLVANE_DEVICE_CARD_SEQUENCES_H_
