// An in-memory transport for exchange tests: records what is sent and answers from a script.
#ifndef SOLVANE_TESTS_SUPPORT_SCRIPTED_PEER_H_
#define SOLVANE_TESTS_SUPPORT_SCRIPTED_PEER_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "solvane/protocol/led_packet.h"

namespace solvane::testing {

using Bytes = std::vector<uint8_t>;

class ScriptedPeer : public protocol::CLedPacket {
 public:
  explicit ScriptedPeer(protocol::PeerKind kind = protocol::PeerKind::kClient) : kind_(kind) {}

  // The next Receive delivers these bytes as they stand (already escaped).
  void QueueReply(Bytes frame) { replies_.push_back(std::move(frame)); }
  // The next Receive times out.
  void QueueSilence() { replies_.push_back(std::nullopt); }
  void set_open(bool open) { open_ = open; }
  void set_send_error(int32_t error) { send_error_ = error; }

  const std::vector<Bytes>& sent() const { return sent_; }
  const std::vector<uint32_t>& receive_timeouts() const { return receive_timeouts_; }

  protocol::PeerKind GetKind() const override { return kind_; }
  int32_t Send(std::span<const uint8_t> bytes) override;
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) override;
  bool IsOpen() const override { return open_; }

 private:
  protocol::PeerKind kind_;
  bool open_ = true;
  int32_t send_error_ = 0;
  std::deque<std::optional<Bytes>> replies_;
  std::vector<Bytes> sent_;
  std::vector<uint32_t> receive_timeouts_;
};

// A card's reply as a short frame (escaped, ready for QueueReply).
Bytes ShortReply(uint8_t group, uint8_t code, const Bytes& payload);
// A query answer: two unread bytes, the 16-bit data length, the data.
Bytes QueryAnswer(uint8_t group, uint8_t code, const Bytes& data);
// A card's reply as a long frame. Cards send at least two payload bytes: a body shorter
// than eight bytes fails the long-frame check.
Bytes LongReply(uint8_t code, const Bytes& payload);

// The raw (unescaped) form of a frame the SDK sent.
Bytes Decode(const Bytes& escaped);

}  // namespace solvane::testing

#endif  // SOLVANE_TESTS_SUPPORT_SCRIPTED_PEER_H_
