// The heartbeat a card in server mode sends every 20 s: who it is and what model it is.
#ifndef SOLVANE_SERVER_HEARTBEAT_H_
#define SOLVANE_SERVER_HEARTBEAT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "solvane/protocol/led_packet.h"

namespace solvane::server {

using CardId = std::array<uint8_t, 16>;
using CardName = std::array<uint8_t, 16>;

inline constexpr uint8_t kHeartbeatGroup = 2;
inline constexpr uint8_t kHeartbeatCode = 0x83;
// The two kinds that carry an identifier; kind 48 carries a name only in its long form.
inline constexpr uint16_t kHeartbeatKindShort = 48;
inline constexpr uint16_t kHeartbeatKindNamed = 64;
inline constexpr uint32_t kNamedHeartbeatLength = 101;

// What one heartbeat says. A field the frame is too short to hold, or that its kind does not
// carry, is absent.
struct Heartbeat {
  uint16_t controller_type = protocol::CLedPacket::kUnknownControllerType;
  uint8_t header_byte15 = 0;
  std::optional<uint16_t> kind;
  std::optional<std::array<uint32_t, 3>> values;
  std::optional<CardId> identifier;
  std::optional<CardName> name;
};

// Reads a received frame (still escaped) as a heartbeat; nothing when it is none, so that it
// is a reply. Long frames are never heartbeats. The frame's checksums are not consulted: cards
// are known by their heartbeat alone.
std::optional<Heartbeat> ReadHeartbeat(protocol::CLedPacket& codec, std::span<const uint8_t> frame);

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_HEARTBEAT_H_
