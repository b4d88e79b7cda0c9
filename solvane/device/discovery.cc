/*
 * Finds cards and sets their network addresses by broadcast, with no login beforehand. A search
 * sends one request, collects answers for a time window and passes each through DecodeSearchAnswer
 * before reading any field; SearchCards then lists distinct cards, while GetCardIp looks for one
 * identifier. The setters run ExecuteCommand on a broadcast peer, with or without a card
 * identifier in the payload. Each call that uses the network makes its own peer, so no state is
 * shared between calls.
 */
#include "solvane/device/discovery.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "solvane.h"

#include "solvane/protocol/client_peer.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"
#include "solvane/util/digest.h"

namespace solvane::device {

namespace {

namespace f = protocol::short_frame;

constexpr uint8_t kDiscoveryGroup = 2;
constexpr uint8_t kSearchCode = 8;
constexpr uint8_t kSearchAnswer = 0x88;
constexpr uint8_t kSetAnyAddressCode = 2;
constexpr uint8_t kAddressModeCode = 9;
constexpr uint8_t kStaticAddressCode = 10;
constexpr size_t kSearchPayloadSize = 260;

// Where the fields of a search answer lie in the decoded frame.
constexpr size_t kAnswerAddress = f::kData + 0;
constexpr size_t kAnswerId = f::kData + 18;
constexpr size_t kAnswerName = f::kData + 38;
// One past the last byte read from an answer: 38 + 16 puts it 54 bytes into the data.
constexpr size_t kAnswerEnd = kAnswerName + 16;

// An empty lister is not handed on, which leaves the peer with its own default.
std::unique_ptr<protocol::CBroadcastPeer> MakePeer(uint16_t port, const AdapterLister& lister) {
  auto peer = std::make_unique<protocol::CBroadcastPeer>(platform::Ipv4::Broadcast(), port);
  if (lister) peer->set_adapter_lister(lister);
  return peer;
}

// A search answer that passes the checks and holds every field read from it, decoded.
bool DecodeSearchAnswer(protocol::CLedPacket& codec, const std::vector<uint8_t>& bytes,
                        std::vector<uint8_t>* decoded) {
  // Callers reuse this buffer, so it is cleared first; otherwise bytes of an earlier answer could
  // show through behind a shorter one.
  decoded->assign(protocol::kFrameBufferSize, 0);
  uint32_t n = 0;
  if (codec.UnpackFrame(bytes, *decoded, &n) != protocol::FrameFault::kNone) return false;
  if (n <= f::kCode || (*decoded)[f::kCode] != kSearchAnswer) return false;
  // The body length counts from the group byte; adding kGroup makes it an offset into the frame
  // that can be compared with kAnswerEnd.
  const size_t body_end = f::kGroup + util::GetLe16(decoded->data() + f::kBodyLength);
  return body_end >= kAnswerEnd;
}

// A frame that could not be packed is never sent, and of the buffer only the n bytes in use go
// out.
bool Send(protocol::CBroadcastPeer& peer, uint8_t code, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame(protocol::kFrameBufferSize);
  uint32_t n = 0;
  return peer.PackFrame(kDiscoveryGroup, code, payload, frame, &n) &&
         peer.Send({frame.data(), n}) == 0;
}

}  // namespace

// Keeps the order in which the answers came. Answers that fail decoding are skipped and do not
// count towards the limit.
std::vector<FoundCard> CardsFromAnswers(protocol::CLedPacket& codec,
                                        const std::vector<protocol::BroadcastAnswer>& answers) {
  std::vector<FoundCard> cards;
  std::set<CardId> seen;
  std::vector<uint8_t> decoded;
  for (const protocol::BroadcastAnswer& answer : answers) {
    if (cards.size() == kMaxSearchCards) break;
    if (!DecodeSearchAnswer(codec, answer.bytes, &decoded)) continue;
    FoundCard card;
    std::memcpy(card.id.data(), &decoded[kAnswerId], 16);
    // insert reports whether the identifier is new. The first answer of a card wins, so a card
    // that answers twice is listed once.
    if (!seen.insert(card.id).second) continue;
    std::memcpy(card.name.data(), &decoded[kAnswerName], 16);
    // This address is the one written in the answer's data, whereas GetCardIp returns the one the
    // answer came from.
    platform::Ipv4 address;
    std::memcpy(address.bytes, &decoded[kAnswerAddress], 4);
    card.address = platform::FormatIpv4(address);
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<FoundCard> SearchCards(uint32_t seconds, const AdapterLister& lister) {
  auto peer = MakePeer(protocol::kSearchPort, lister);
  const uint8_t request[kSearchPayloadSize] = {};
  if (!Send(*peer, kSearchCode, request)) return {};
  // Multiplied in 64 bits, then capped at 4294901760 ms so that the extra 1000 below still fits 32
  // bits. 5 seconds give 5000 and 6000; 5000000 seconds would be 5000000000 ms and are cut to the
  // cap.
  const uint64_t window = std::min<uint64_t>(uint64_t{seconds} * 1000, 0xFFFF0000u);
  return CardsFromAnswers(*peer, peer->CollectReplies(static_cast<uint32_t>(window),
                                                      static_cast<uint32_t>(window + 1000)));
}

// `address` is written only when a card matches; otherwise it keeps its old value.
Result GetCardIp(const CardId& id, std::string* address, const AdapterLister& lister) {
  auto peer = MakePeer(protocol::kSettingsPort, lister);
  const uint8_t request[kSearchPayloadSize] = {};
  if (!Send(*peer, kSearchCode, request)) return RESULT_NO_REPLY;
  bool found = false;
  std::vector<uint8_t> decoded;
  // Goes through every answer collected rather than stopping at the first match, since other cards
  // answer the same request.
  for (const protocol::BroadcastAnswer& answer : peer->CollectReplies(2000, 3000)) {
    if (!DecodeSearchAnswer(*peer, answer.bytes, &decoded)) continue;
    if (std::memcmp(&decoded[kAnswerId], id.data(), id.size()) != 0) continue;
    *address = answer.from;  // a later match overwrites an earlier one
    found = true;
  }
  if (found) return RESULT_OK;
  // Without an adapter to send from, that is the cause, not the silence.
  if (sdk::CausesNoted()) return RESULT_NO_REPLY;
  return sdk::Fail(RESULT_NO_REPLY,
                   "no card with the identifier " + util::ToHex(id) + " answered within 2 s");
}

namespace {

// For automatic addressing the 12 address bytes stay 0 and the arguments are not read, which is
// why SetAnyAutoIp can pass empty ones. The two ports are sent in both cases.
std::array<uint8_t, 24> AnyAddressPayload(bool is_static, const platform::Ipv4& ip,
                                          const platform::Ipv4& mask,
                                          const platform::Ipv4& gateway) {
  std::array<uint8_t, 24> p{};
  p[0] = is_static ? 1 : 0;
  if (is_static) {
    std::memcpy(&p[1], ip.bytes, 4);
    std::memcpy(&p[5], mask.bytes, 4);
    std::memcpy(&p[9], gateway.bytes, 4);
  }
  util::PutLe16(&p[13], protocol::kCommandPort);
  util::PutLe16(&p[15], protocol::kSettingsPort);
  return p;
}

// The identifier fills bytes 1 to 16, right after the mode byte, and the closing 16-bit 1 ends the
// 19 bytes exactly.
std::array<uint8_t, 19> AddressModePayload(bool is_static, const CardId& id) {
  std::array<uint8_t, 19> p{};
  p[0] = is_static ? 1 : 0;
  std::memcpy(&p[1], id.data(), 16);
  util::PutLe16(&p[17], 1);
  return p;
}

// Here the addresses come first, in bytes 0 to 11, and the identifier follows in 12 to 27. Apart
// from the 1 at byte 44, the rest stays 0.
std::array<uint8_t, 156> StaticAddressPayload(const CardId& id, const platform::Ipv4& ip,
                                              const platform::Ipv4& mask,
                                              const platform::Ipv4& gateway) {
  std::array<uint8_t, 156> p{};
  std::memcpy(&p[0], ip.bytes, 4);
  std::memcpy(&p[4], mask.bytes, 4);
  std::memcpy(&p[8], gateway.bytes, 4);
  std::memcpy(&p[12], id.data(), 16);
  util::PutLe16(&p[44], 1);
  return p;
}

}  // namespace

// The payload carries no identifier, so nothing in it tells one card from another when several are
// in reach.
Result SetAnyStaticIp(const platform::Ipv4& ip, const platform::Ipv4& mask,
                      const platform::Ipv4& gateway, const AdapterLister& lister) {
  auto peer = MakePeer(protocol::kSettingsPort, lister);
  return protocol::ExecuteCommand(*peer, kDiscoveryGroup, kSetAnyAddressCode,
                                  AnyAddressPayload(true, ip, mask, gateway));
}

Result SetAnyAutoIp(const AdapterLister& lister) {
  auto peer = MakePeer(protocol::kSettingsPort, lister);
  return protocol::ExecuteCommand(*peer, kDiscoveryGroup, kSetAnyAddressCode,
                                  AnyAddressPayload(false, {}, {}, {}));
}

// Two commands in a fixed order: the first switches the card named by id to static addressing, the
// second brings the addresses. If the first fails the second is not sent; if only the second
// fails, the mode change has already been accepted.
Result SetStaticIp(const CardId& id, const platform::Ipv4& ip, const platform::Ipv4& mask,
                   const platform::Ipv4& gateway, const AdapterLister& lister) {
  auto peer = MakePeer(protocol::kSettingsPort, lister);
  if (Result r = protocol::ExecuteCommand(*peer, kDiscoveryGroup, kAddressModeCode,
                                          AddressModePayload(true, id));
      r != RESULT_OK) {
    return r;
  }
  return protocol::ExecuteCommand(*peer, kDiscoveryGroup, kStaticAddressCode,
                                  StaticAddressPayload(id, ip, mask, gateway));
}

// Automatic addressing has no addresses to send, so the mode command alone is enough.
Result SetAutoIp(const CardId& id, const AdapterLister& lister) {
  auto peer = MakePeer(protocol::kSettingsPort, lister);
  return protocol::ExecuteCommand(*peer, kDiscoveryGroup, kAddressModeCode,
                                  AddressModePayload(false, id));
}

}  // namespace solvane::device
