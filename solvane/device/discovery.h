// Finding cards on the local network and setting their addresses, by UDP broadcast.
#ifndef SOLVANE_DEVICE_DISCOVERY_H_
#define SOLVANE_DEVICE_DISCOVERY_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "solvane/protocol/broadcast_peer.h"
#include "solvane/protocol/exchange.h"

namespace solvane::device {

using protocol::Result;
using CardId = std::array<uint8_t, 16>;

struct FoundCard {
  CardId id;
  std::array<uint8_t, 16> name;
  std::string address;  // as the card states it, dotted
};

// The hooks tests use to replace the host's adapters; production passes nothing.
using AdapterLister = protocol::CBroadcastPeer::AdapterLister;

// A search reports at most this many cards: anything on the network may answer, as often and
// with as many identifiers as it likes.
inline constexpr size_t kMaxSearchCards = 256;

// Broadcasts the search and lists each card once (its first answer wins), in the order the
// answers were collected, at most kMaxSearchCards. Empty when sending failed or nobody answered.
std::vector<FoundCard> SearchCards(uint32_t seconds, const AdapterLister& lister = {});

// The cards in a search's answers, as SearchCards lists them; answers that fail a check, repeat
// an identifier or come past the bound are ignored.
std::vector<FoundCard> CardsFromAnswers(protocol::CLedPacket& codec,
                                        const std::vector<protocol::BroadcastAnswer>& answers);

// The address the answer of the card with `id` came from; 257 when no card with it answered.
Result GetCardIp(const CardId& id, std::string* address, const AdapterLister& lister = {});

// The addresses are checked by the caller: every text here parsed as dotted IPv4.
Result SetAnyStaticIp(const platform::Ipv4& ip, const platform::Ipv4& mask,
                      const platform::Ipv4& gateway, const AdapterLister& lister = {});
Result SetAnyAutoIp(const AdapterLister& lister = {});
Result SetStaticIp(const CardId& id, const platform::Ipv4& ip, const platform::Ipv4& mask,
                   const platform::Ipv4& gateway, const AdapterLister& lister = {});
Result SetAutoIp(const CardId& id, const AdapterLister& lister = {});

}  // namespace solvane::device

#endif  // SOLVANE_DEVICE_DISCOVERY_H_
