/*
 * Stands in for the other end of an exchange: what is sent is recorded, and what is received comes
 * from a queue filled by the test. ShortReply, QueryAnswer and LongReply build the frames for that
 * queue, while Decode makes recorded ones readable. They borrow the packet codec through CardSide,
 * whose own transport does nothing.
 */
#include "tests/support/scripted_peer.h"

#include <algorithm>

#include "solvane/protocol/frame_layout.h"

namespace solvane::testing {

// The bytes are recorded even when an error is set, so a test can still inspect a failed send.
int32_t ScriptedPeer::Send(std::span<const uint8_t> bytes) {
  sent_.emplace_back(bytes.begin(), bytes.end());
  return send_error_;
}

// Each call uses up one queue entry. An empty queue, a queued silence and a reply larger than the
// buffer all return false and leave *length alone; the oversized reply is lost.
bool ScriptedPeer::Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) {
  receive_timeouts_.push_back(timeout_ms);
  if (replies_.empty()) return false;
  std::optional<Bytes> reply = std::move(replies_.front());
  replies_.pop_front();
  if (!reply || reply->size() > buffer.size()) return false;
  std::copy(reply->begin(), reply->end(), buffer.begin());
  *length = static_cast<uint32_t>(reply->size());
  return true;
}

namespace {
// A card builds its frames with the same codec.
class CardSide : public protocol::CLedPacket {
 public:
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kClient; }
  int32_t Send(std::span<const uint8_t>) override { return 0; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return true; }
};
}  // namespace

Bytes ShortReply(uint8_t group, uint8_t code, const Bytes& payload) {
  CardSide card;
  // Starts at full buffer size so that packing has room, then is cut to the n bytes written.
  Bytes out(protocol::kFrameBufferSize);
  uint32_t n = 0;
  card.PackFrame(group, code, payload, out, &n);
  out.resize(n);
  return out;
}

Bytes QueryAnswer(uint8_t group, uint8_t code, const Bytes& data) {
  Bytes payload(4 + data.size());
  // The length goes low byte first: 300 data bytes give 2C 01. The two bytes before it stay zero.
  payload[2] = static_cast<uint8_t>(data.size());
  payload[3] = static_cast<uint8_t>(data.size() >> 8);
  std::copy(data.begin(), data.end(), payload.begin() + 4);
  return ShortReply(group, code, payload);
}

Bytes LongReply(uint8_t code, const Bytes& payload) {
  CardSide card;
  Bytes out(protocol::LongFrameBufferSize(payload.size()));
  uint32_t n = 0;
  card.PackLongFrame(protocol::long_frame::kGroupDynamic, code, payload, out, &n);
  out.resize(n);
  return out;
}

Bytes Decode(const Bytes& escaped) {
  CardSide card;
  // Unescaping does not lengthen a frame, so the escaped size is room enough.
  Bytes out(escaped.size());
  uint32_t n = 0;
  card.Unescape(escaped, out, &n);
  out.resize(n);
  return out;
}

}  // namespace solvane::testing
