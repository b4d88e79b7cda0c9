// Reading a card's settings and state by key, over any logged-in peer (a direct-mode
// connection or a server-mode session). Each output is written only when its own key was read;
// the first failing read ends the query, leaving later outputs untouched.
#ifndef SOLVANE_DEVICE_DEVICE_QUERIES_H_
#define SOLVANE_DEVICE_DEVICE_QUERIES_H_

#include <cstdint>

#include "solvane/protocol/exchange.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::device {

using protocol::CLedPacket;
using protocol::Result;

// Text outputs are caller buffers of 128 bytes, filled with NUL-terminated text.
inline constexpr size_t kTextOutputSize = 128;

Result ReadModeInfo(CLedPacket& peer, uint8_t* client_mode, char* server_address,
                    uint16_t* server_port);
// The server a card in server mode connects to; the port is 0 when only its query fails.
Result ReadServerAddress(CLedPacket& peer, char* server_address, uint16_t* server_port);
Result ReadNetInfo(CLedPacket& peer, uint8_t* card_id, char* ip, char* mask, char* gateway,
                   uint8_t* address_mode);
Result ReadScreenInfo(CLedPacket& peer, uint16_t* controller_type, uint16_t* width,
                      uint16_t* height);
Result ReadFirmwareInfo(CLedPacket& peer, char* firmware_time, char* firmware_version);
// Mode 0 fills value 0 alone (the fixed brightness); any other mode the 48 half-hour values.
Result ReadBrightness(CLedPacket& peer, uint8_t* mode, uint8_t* values48);
Result ReadVolume(CLedPacket& peer, uint8_t* volume);
Result ReadOnOff(CLedPacket& peer, uint8_t* state);

// The card identifier from its 32-digit text: each pair of characters is one byte; a pair that
// is no hexadecimal number gives 0.
void ParseCardIdText(const char* text, uint8_t* card_id);

}  // namespace solvane::device

#endif  // SOLVANE_DEVICE_DEVICE_QUERIES_H_
