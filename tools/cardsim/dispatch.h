// How a virtual card answers a frame, whoever carries it: decoding, the dispatch rules, the
// reply and heartbeat frames, and cutting a byte stream into frames. `Card` (one card, a thread
// per connection) and `Fleet` (many cards on one event loop) share these, so that both answer
// exactly alike.
#ifndef SOLVANE_TOOLS_CARDSIM_DISPATCH_H_
#define SOLVANE_TOOLS_CARDSIM_DISPATCH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

// Per-command behaviour a test sets instead of (or on top of) the handler's answer.
struct Behaviour {
  enum class Action { kHandle, kRefuse, kReplyCode, kSilent, kClose };
  Action action = Action::kHandle;
  uint16_t reason = 0;            // kRefuse
  uint8_t reply_code = 0;         // kReplyCode: answer with this code and two zero bytes
  Bytes prefix;                   // sent right before the reply, in the same write
  Bytes stray;                    // sent right after the reply, in the same write
  uint32_t segments = 1;          // the reply goes out in this many writes...
  uint32_t segment_delay_ms = 0;  // ...this far apart
  bool close_after_reply = false;
  int times = -1;  // how many requests it applies to; -1 for every one

  static Behaviour Refuse(uint16_t reason) {
    Behaviour b;
    b.action = Action::kRefuse;
    b.reason = reason;
    return b;
  }
  static Behaviour ReplyCode(uint8_t code) {
    Behaviour b;
    b.action = Action::kReplyCode;
    b.reply_code = code;
    return b;
  }
  static Behaviour Silent() {
    Behaviour b;
    b.action = Action::kSilent;
    return b;
  }
  static Behaviour Close() {
    Behaviour b;
    b.action = Action::kClose;
    return b;
  }
  static Behaviour Prefix(Bytes bytes) {
    Behaviour b;
    b.prefix = std::move(bytes);
    return b;
  }
  static Behaviour StrayBytes(Bytes bytes) {
    Behaviour b;
    b.stray = std::move(bytes);
    return b;
  }
  static Behaviour Split(uint32_t segments, uint32_t delay_ms) {
    Behaviour b;
    b.segments = segments;
    b.segment_delay_ms = delay_ms;
    return b;
  }
  static Behaviour CloseAfterReply() {
    Behaviour b;
    b.close_after_reply = true;
    return b;
  }
};

// Scripts by command: key group << 8 | code.
using Scripts = std::map<uint16_t, Behaviour>;

// A frame larger than this cannot be a command; the stream is resynchronised.
inline constexpr size_t kMaxPending = 64u << 20;

// Takes the next frame (start flag to end flag, still escaped) off the front of `pending`,
// dropping whatever comes before a start flag. False when no whole frame is there yet.
bool NextFrame(Bytes& pending, Bytes* frame);

// Decodes one escaped frame; false when it fails a check (the card then ignores it).
bool DecodeRequest(std::span<const uint8_t> frame, Transport transport, uint16_t port,
                   const std::string& from, Request* request);

// The card's dispatch rules. A script for the command decides first (one with a count is used
// up here); otherwise datagrams reach only the broadcast commands, a connection must log in
// before all but the few commands allowed before it, and an unknown command is refused.
// `scripts` may be null; `session` is null for datagrams. The handler runs on `state`, so the
// caller holds whatever lock guards it.
Reply DecideReply(CardState& state, Scripts* scripts, const Request& request, Session* session,
                  Behaviour* behaviour);

// A restart, or a switch of the working storage, which restarts the card too.
bool IsRestart(const Request& request, const Reply& reply);

// The escaped reply frame to `request`.
Bytes ReplyFrame(const Request& request, const Reply& reply, uint16_t controller_type,
                 uint16_t sequence);

// What a card in server mode states in its heartbeats.
struct HeartbeatForm {
  uint16_t kind = 64;
  // Kind 48 without the name is the short form (a payload of 52 bytes, not 68); every other
  // kind always carries the name.
  bool with_name = true;
  uint8_t header_byte15 = 0x96;
  std::array<uint32_t, 3> values = {};  // payload offset 24
};

// The escaped heartbeat frame (2/0x83). The host never answers it.
Bytes HeartbeatFrame(const std::array<uint8_t, 16>& identifier, const std::array<uint8_t, 16>& name,
                     uint16_t controller_type, const HeartbeatForm& form, uint16_t sequence);

// The card's own frame counter: 1 to 0x7FFF, then 1 again. Returns the number to use now.
uint16_t NextSequence(uint16_t& counter);

// `bytes` cut into `segments` writes (at least one, at most one per byte), in order.
std::vector<std::span<const uint8_t>> Segments(std::span<const uint8_t> bytes, uint32_t segments);

// A request as one JSON line of the request log; `card` (the identifier in hex) is added when
// not empty, for logs that several cards share.
std::string JsonLine(const Request& request, const std::string& card = "");

// Wall clock, milliseconds since 1970, as requests record it.
int64_t NowMs();

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_DISPATCH_H_
