// The broadcast commands: the search, and the address settings a card applies to itself.
#include <algorithm>
#include <cstring>

#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

namespace {

// Hosts find a card and set its network addresses through these broadcast commands, which need no
// login. The search reports the card's address, identifier and name; the setters go through Apply,
// which updates the card's fields and its key table together. A setter that is too short, or that
// names another card's identifier, gets no answer at all instead of a refusal.
platform::Ipv4 AddressAt(const Bytes& p, size_t at) {
  platform::Ipv4 a;
  std::memcpy(a.bytes, p.data() + at, 4);
  return a;
}

bool IsFor(const CardState& state, const Bytes& p, size_t id_at) {
  // There is no bounds check here, so callers must test the payload's length first, as the order
  // of their conditions does.
  return std::equal(state.identifier.begin(), state.identifier.end(), p.begin() + id_at);
}

// Keeps the key table in step with what the card reports by name.
void Apply(CardState& state, uint8_t mode, const platform::Ipv4* address,
           const platform::Ipv4* netmask, const platform::Ipv4* gateway) {
  state.address_mode = mode;
  state.keys["ConnectMode"] = int32_t{mode};
  // A null address means a change of mode alone and keeps the old addresses. With an address, the
  // netmask and gateway must be given too.
  if (address == nullptr) return;
  state.address = *address;
  state.netmask = *netmask;
  state.gateway = *gateway;
  state.keys["IPAddress"] = platform::FormatIpv4(*address);
  state.keys["SubNetMask"] = platform::FormatIpv4(*netmask);
  state.keys["GateWay"] = platform::FormatIpv4(*gateway);
}

// The answer data: address at 0, identifier at 18, name at 38; the rest is the card's own.
Reply Search(CardState& state, Session&, const Request&) {
  Bytes data(64, 0);
  std::memcpy(data.data(), state.address.bytes, 4);
  // The copies run for the source's full length: the identifier has 20 bytes before the name
  // begins, and the name has 26 before the data ends.
  std::copy(state.identifier.begin(), state.identifier.end(), data.begin() + 18);
  std::copy(state.name.begin(), state.name.end(), data.begin() + 38);
  return Reply::Answer(std::move(data));
}

Reply SetAnyAddress(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() < 24) return Reply::Silent();
  // No identifier is compared, so every card that receives this applies it. Only mode 1 reads the
  // addresses, at 1, 5 and 9.
  if (p[0] == 1) {
    const platform::Ipv4 a = AddressAt(p, 1), m = AddressAt(p, 5), g = AddressAt(p, 9);
    Apply(state, 1, &a, &m, &g);
  } else {
    Apply(state, 0, nullptr, nullptr, nullptr);
  }
  return Reply::Ack();
}

Reply SetAddressMode(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() < 19 || !IsFor(state, p, 1)) return Reply::Silent();
  // Any value other than 1 is stored as mode 0.
  Apply(state, p[0] == 1 ? 1 : 0, nullptr, nullptr, nullptr);
  return Reply::Ack();
}

Reply SetStaticAddress(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() < 156 || !IsFor(state, p, 12)) return Reply::Silent();
  const platform::Ipv4 a = AddressAt(p, 0), m = AddressAt(p, 4), g = AddressAt(p, 8);
  // The current mode is passed back in, so this command changes the addresses without switching
  // the mode.
  Apply(state, state.address_mode, &a, &m, &g);
  return Reply::Ack();
}

}  // namespace

CARDSIM_HANDLER(2, 8, Access::kBroadcast, Search);
CARDSIM_HANDLER(2, 2, Access::kBroadcast, SetAnyAddress);
CARDSIM_HANDLER(2, 9, Access::kBroadcast, SetAddressMode);
CARDSIM_HANDLER(2, 10, Access::kBroadcast, SetStaticAddress);

}  // namespace solvane::cardsim
