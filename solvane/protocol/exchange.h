// One request, one reply: the exchanges every card command goes through.
#ifndef SOLVANE_PROTOCOL_EXCHANGE_H_
#define SOLVANE_PROTOCOL_EXCHANGE_H_

#include <cstdint>
#include <span>

#include "solvane/protocol/led_packet.h"

namespace solvane::protocol {

using Result = int32_t;

// Time-outs, in seconds, of the two kinds of command.
inline constexpr uint32_t kLoginTimeoutSeconds = 5;
inline constexpr uint32_t kCommandTimeoutSeconds = 10;

// Sends one short request and unescapes the first frame that comes back into `decoded`. No
// retransmission, and the reply is not matched to the request. False on any failure.
bool ExchangeFrame(CLedPacket& peer, uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                   uint32_t timeout_seconds, std::span<uint8_t> decoded, uint32_t* decoded_length);

// A request that expects an acknowledgement: 0, a card's reason code, or 256, 257, 262.
Result ExecuteCommand(CLedPacket& peer, uint8_t group, uint8_t code,
                      std::span<const uint8_t> payload,
                      uint32_t timeout_seconds = kCommandTimeoutSeconds);

// A request that expects data (10 s). On success `data` holds the answer and `*data_length`
// its size; on any failure nothing is written to `data`.
Result ExecuteQuery(CLedPacket& peer, uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                    std::span<uint8_t> data, uint32_t* data_length);

// One long request in the dynamic-area group, its payload the pieces joined, and its reply
// (10 s).
bool ExchangeLongFrame(CLedPacket& peer, uint8_t code,
                       std::span<const std::span<const uint8_t>> payload,
                       std::span<uint8_t> decoded, uint32_t* decoded_length);

// A long request that expects an acknowledgement: 0, a card's reason code, 256 for a refusal
// without one, 262 for a reply code 0, any other reply code byte as itself, or 257.
Result ExecuteLongCommand(CLedPacket& peer, uint8_t code, std::span<const uint8_t> payload);
// The same, its payload the pieces joined, sent without joining them.
Result ExecuteGatheredLongCommand(CLedPacket& peer, uint8_t code,
                                  std::span<const std::span<const uint8_t>> payload);

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_EXCHANGE_H_
