// A card played from the input: its replies as records, each sent as it stands or framed as
// a valid reply to the request it answers.
#ifndef SOLVANE_TESTS_FUZZ_SCRIPTED_CARD_H_
#define SOLVANE_TESTS_FUZZ_SCRIPTED_CARD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/led_packet.h"
#include "solvane/util/bytes.h"
#include "tests/fuzz/fuzz_support.h"

namespace solvane::fuzz {

using Bytes = std::vector<uint8_t>;

// One reply of a scripted card: a kind byte, a 16-bit length (little-endian) and that many
// bytes. Kind kRaw sends the bytes as they stand; any other kind has the peer frame them as a
// valid reply to the request it was sent: kAnswer as the query answer (request code + 0x80),
// every other value as that reply code (1 acknowledges, 2 refuses).
struct ScriptedReply {
  static constexpr uint8_t kRaw = 0x00;
  static constexpr uint8_t kAnswer = 0xFF;
  uint8_t kind = kRaw;
  Bytes bytes;
};

inline std::deque<ScriptedReply> ReadReplies(Reader& in) {
  std::deque<ScriptedReply> replies;
  while (!in.empty()) {
    ScriptedReply r;
    r.kind = in.Byte();
    const uint16_t n = in.Le16();
    const std::span<const uint8_t> bytes = in.Take(n);
    r.bytes.assign(bytes.begin(), bytes.end());
    replies.push_back(std::move(r));
  }
  return replies;
}

// The record form of ReadReplies, for building seeds.
inline void AppendReply(Bytes& out, uint8_t kind, std::span<const uint8_t> bytes) {
  out.push_back(kind);
  out.push_back(static_cast<uint8_t>(bytes.size()));
  out.push_back(static_cast<uint8_t>(bytes.size() >> 8));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A card reached through memory: each Receive hands out the next scripted reply; once the
// script is used up the card is silent.
class ScriptedCard : public protocol::CLedPacket {
 public:
  ScriptedCard(protocol::PeerKind kind, std::deque<ScriptedReply> replies)
      : kind_(kind), replies_(std::move(replies)) {}

  protocol::PeerKind GetKind() const override { return kind_; }
  // Remembers what was asked, so that a framed reply answers it.
  int32_t Send(std::span<const uint8_t> bytes) override {
    Bytes raw(bytes.size() + 1);
    uint32_t n = 0;
    if (!Unescape(bytes, raw, &n) || n < protocol::long_frame::kCode + 1) return 0;
    last_long_ = util::GetLe16(&raw[protocol::short_frame::kFormatWord]) == 1;
    last_group_ = raw[last_long_ ? protocol::long_frame::kGroup : protocol::short_frame::kGroup];
    last_code_ = raw[last_long_ ? protocol::long_frame::kCode : protocol::short_frame::kCode];
    return 0;
  }
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t) override {
    if (replies_.empty()) return false;
    const ScriptedReply reply = std::move(replies_.front());
    replies_.pop_front();
    Bytes frame = reply.kind == ScriptedReply::kRaw ? reply.bytes : Frame(reply);
    if (frame.empty() || frame.size() > buffer.size()) return false;
    std::copy(frame.begin(), frame.end(), buffer.begin());
    *length = static_cast<uint32_t>(frame.size());
    return true;
  }
  bool IsOpen() const override { return true; }

 private:
  Bytes Frame(const ScriptedReply& reply) {
    const uint8_t code =
        reply.kind == ScriptedReply::kAnswer ? static_cast<uint8_t>(last_code_ + 0x80) : reply.kind;
    Bytes out(protocol::LongFrameBufferSize(reply.bytes.size()));
    uint32_t n = 0;
    const bool packed =
        last_long_ ? PackLongFrame(protocol::long_frame::kGroupDynamic, code, reply.bytes, out, &n)
                   : PackFrame(last_group_, code, reply.bytes, out, &n);
    out.resize(packed ? n : 0);
    return out;
  }

  protocol::PeerKind kind_;
  std::deque<ScriptedReply> replies_;
  bool last_long_ = false;
  uint8_t last_group_ = 0;
  uint8_t last_code_ = 0;
};

}  // namespace solvane::fuzz

#endif  // SOLVANE_TESTS_FUZZ_SCRIPTED_CARD_H_
