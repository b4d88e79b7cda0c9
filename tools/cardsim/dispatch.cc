/*
 * Carries a card's traffic between raw bytes and handler calls, without any socket or thread of
 * its own. On a stream, NextFrame cuts out an escaped frame, DecodeRequest unescapes and checks
 * it, DecideReply picks the answer, and ReplyFrame builds the bytes to send. Lasting state stays
 * with the caller: the pending bytes, the card state, the session, the script counts and the
 * sequence counter are all passed in. Checksums are computed on unescaped bytes, so escaping is
 * the last step when building a frame and the first when reading one.
 */
#include "tools/cardsim/dispatch.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/led_packet.h"
#include "solvane/util/bytes.h"
#include "solvane/util/crc.h"
#include "solvane/util/digest.h"

namespace solvane::cardsim {

namespace {

using protocol::kEndFlag;
using protocol::kStartFlag;
using util::PutLe16;
using util::PutLe32;

constexpr uint8_t kHeartbeatGroup = 2;
constexpr uint8_t kHeartbeatCode = 0x83;
constexpr uint16_t kShortHeartbeatKind = 48;
constexpr uint8_t kHeaderByte15 = 0x96;

// The card only borrows the codec's escaping and checks; it builds its own frames, with its
// own sequence numbers, so that an in-process card leaves the host's counter alone.
class Codec : public protocol::CLedPacket {
 public:
  // These overrides only satisfy the base class: sending and receiving fail at once, so an
  // instance can be made for a single call and dropped.
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kClient; }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }
};

// Sets only some of bytes 0 to 15 and relies on the caller's zero-filled buffer for the gaps (3,
// 4, 10 and 13). It must run before the header XOR, which covers these bytes.
void WriteCommonHeader(Bytes& raw, uint16_t format_word, uint16_t controller_type,
                       uint16_t sequence, uint8_t byte15) {
  raw[0] = kStartFlag;
  PutLe16(&raw[1], format_word);
  raw[5] = 0x05;
  raw[6] = 0x02;
  PutLe16(&raw[7], controller_type);
  raw[9] = 0x02;
  PutLe16(&raw[11], sequence);
  raw[14] = 0x81;
  raw[15] = byte15;
}

uint8_t XorOf(const Bytes& raw, size_t from, size_t to_inclusive) {
  uint8_t x = 0;
  for (size_t i = from; i <= to_inclusive; ++i) x ^= raw[i];
  return x;
}

Bytes ShortFrame(uint8_t group, uint8_t code, const Bytes& payload, uint16_t controller_type,
                 uint16_t sequence, uint8_t byte15 = kHeaderByte15) {
  // 33 is 28 header bytes, 4 for group, code and payload length, and the end flag. A two-byte
  // payload gives 35 bytes: body at 28 to 33, body length 6 at offset 23, end flag at 34.
  const size_t l = payload.size();
  Bytes raw(l + 33, 0);
  WriteCommonHeader(raw, 0, controller_type, sequence, byte15);
  raw[28] = group;
  raw[29] = code;
  PutLe16(&raw[30], static_cast<uint16_t>(l));
  std::copy(payload.begin(), payload.end(), raw.begin() + 32);
  raw[32 + l] = kEndFlag;
  PutLe16(&raw[23], static_cast<uint16_t>(l + 4));
  // The order matters from here: the CRC needs the finished body, and the XOR covers bytes 1 to
  // 26, which include the body length and this CRC.
  PutLe16(&raw[25], util::Crc16({raw.data() + 28, l + 4}));
  raw[27] = XorOf(raw, 1, 26);
  return raw;
}

// `length_field` is what goes into the 32-bit payload length: cards put the reason of a long
// refusal into its upper half.
Bytes LongFrame(uint8_t code, const Bytes& payload, uint32_t length_field, uint16_t controller_type,
                uint16_t sequence) {
  // The long form has 32 header bytes, 6 for group, code and a 32-bit length, and the end flag.
  // The body length at offset 23 comes from the real payload size, so it stays right when
  // `length_field` carries a refusal reason.
  const size_t l = payload.size();
  Bytes raw(l + 39, 0);
  WriteCommonHeader(raw, 1, controller_type, sequence, kHeaderByte15);
  raw[32] = protocol::long_frame::kGroupDynamic;
  raw[33] = code;
  PutLe32(&raw[34], length_field);
  std::copy(payload.begin(), payload.end(), raw.begin() + 38);
  raw[38 + l] = kEndFlag;
  PutLe32(&raw[23], static_cast<uint32_t>(l + 6));
  PutLe32(&raw[27], util::Crc32({raw.data() + 32, l + 6}));
  raw[31] = XorOf(raw, 1, 30);
  return raw;
}

Bytes Escaped(const Bytes& raw) {
  Codec codec;
  // Leaves room for two output bytes per input byte, plus two; the codec reports the length it
  // used and the rest is cut off.
  Bytes out(raw.size() * 2 + 2);
  uint32_t n = 0;
  codec.Escape(raw, out, &n);
  out.resize(n);
  return out;
}

}  // namespace

// Can search for bare flag bytes because the data is still escaped. Callers loop until it returns
// false, since one read may bring several frames; an unfinished one stays in `pending` for the
// next call.
bool NextFrame(Bytes& pending, Bytes* frame) {
  auto start = std::find(pending.begin(), pending.end(), kStartFlag);
  pending.erase(pending.begin(), start);
  auto end = std::find(pending.begin(), pending.end(), kEndFlag);
  if (end == pending.end()) {
    // Bytes before the start flag are already gone, so this limit measures one unfinished frame.
    // Clearing it makes the search begin again at the next start flag to arrive.
    if (pending.size() > kMaxPending) pending.clear();
    return false;
  }
  frame->assign(pending.begin(), end + 1);
  pending.erase(pending.begin(), end + 1);
  return true;
}

bool DecodeRequest(std::span<const uint8_t> frame, Transport transport, uint16_t port,
                   const std::string& from, Request* request) {
  Codec codec;
  Bytes raw(frame.size());
  uint32_t n = 0;
  // The format word sits in bytes 1 and 2, so fewer than three bytes cannot even be classified as
  // long or short.
  if (!codec.Unescape(frame, raw, &n) || n < 3) return false;
  const bool is_long = util::GetLe16(raw.data() + 1) == 1;
  protocol::FrameFault fault =
      is_long ? codec.UnpackLongFrame(frame, raw, &n) : codec.UnpackFrame(frame, raw, &n);
  // The SDK asks replies for a body of at least eight bytes, but its own requests to remove
  // every area (one payload byte) and to forget saved areas (none) have bodies of 7 and 6.
  if (fault == protocol::FrameFault::kLengthTooSmall) {
    const uint32_t body = util::GetLe32(raw.data() + 23);
    if (body >= 6 && 32 + body <= n &&
        util::Crc32({raw.data() + 32, body}) == util::GetLe32(raw.data() + 27)) {
      fault = protocol::FrameFault::kNone;
    }
  }
  if (fault != protocol::FrameFault::kNone) return false;
  // The frame checks ask only that the body lie inside the frame. A body too short to hold the
  // group, the code and the payload length has no command in it, and the code would be read
  // from past the frame's end.
  const size_t group_at = is_long ? 32 : 28;
  const size_t body = is_long ? util::GetLe32(raw.data() + 23) : util::GetLe16(raw.data() + 23);
  // Group and code take two bytes; the payload length takes four more in a long frame and two in a
  // short one.
  const size_t fixed = is_long ? 6 : 4;
  if (body < fixed) return false;
  request->transport = transport;
  request->local_port = port;
  request->from = from;
  request->long_frame = is_long;
  request->controller_type = util::GetLe16(raw.data() + 7);
  request->broadcast_flag = raw[10] != 0;
  request->sequence = util::GetLe16(raw.data() + 11);
  request->time_ms = NowMs();
  request->group = raw[group_at];
  request->code = raw[group_at + 1];
  // The payload is what the checked body holds after group, code and length.
  const size_t payload_at = group_at + fixed;
  // The payload size follows from the body length, not from the frame's own payload length field.
  // A short body of 9 bytes gives 5 payload bytes starting at offset 32.
  if (payload_at + (body - fixed) <= n) {
    request->payload.assign(raw.begin() + static_cast<std::ptrdiff_t>(payload_at),
                            raw.begin() + static_cast<std::ptrdiff_t>(payload_at + body - fixed));
  }
  return true;
}

// Applies only the action, reason and reply code of a script. Prefix, stray bytes, splitting and
// closing are left in `*behaviour` for whoever writes the reply.
Reply DecideReply(CardState& state, Scripts* scripts, const Request& request, Session* session,
                  Behaviour* behaviour) {
  if (scripts != nullptr) {
    // Group 5, code 4 is looked up as 0x0504. A script whose count has reached 0 stays in the map
    // but no longer matches, and a negative count is never reduced.
    auto script = scripts->find(static_cast<uint16_t>(request.group << 8 | request.code));
    if (script != scripts->end() && script->second.times != 0) {
      *behaviour = script->second;
      if (script->second.times > 0) --script->second.times;
    }
  }
  // Scripted actions come before the login and access checks, so a test can force a refusal or
  // silence on any command, even a datagram. Only kHandle goes on to the normal rules.
  switch (behaviour->action) {
    case Behaviour::Action::kRefuse:
      return Reply::Refuse(behaviour->reason);
    case Behaviour::Action::kReplyCode:
      return Reply::WithCode(behaviour->reply_code);
    case Behaviour::Action::kSilent:
      return Reply::Silent();
    case Behaviour::Action::kClose:
      return Reply::Close();
    case Behaviour::Action::kHandle:
      break;
  }
  const HandlerEntry* entry = FindHandler(request.group, request.code);
  if (session == nullptr) {
    // Datagrams reach only the broadcast commands; anything else goes unanswered.
    Session datagram_session;
    // The handler needs a session, so it gets a temporary one; nothing it sets there lasts to the
    // next datagram.
    return entry != nullptr && entry->access == Access::kBroadcast
               ? entry->handle(state, datagram_session, request)
               : Reply::Silent();
  }
  // Checked before the unknown-command case, so an unknown command sent before login is refused
  // for the missing login.
  if (!session->logged_in && (entry == nullptr || entry->access != Access::kBeforeLogin)) {
    return Reply::Refuse(state.not_logged_in_reason);
  }
  // Over a connection, a broadcast command counts as unknown.
  if (entry == nullptr || entry->access == Access::kBroadcast) {
    return Reply::Refuse(state.unknown_command_reason);
  }
  return entry->handle(state, *session, request);
}

// Only a plain acknowledgement counts; a refused restart leaves the connection as it was.
bool IsRestart(const Request& request, const Reply& reply) {
  return ((request.group == 5 && request.code == 4) ||
          (request.group == 3 && request.code == 18)) &&
         reply.kind == Reply::Kind::kAck;
}

Bytes ReplyFrame(const Request& request, const Reply& reply, uint16_t controller_type,
                 uint16_t sequence) {
  // These defaults form the plain acknowledgement. Silent and close replies would also end up
  // here, so callers must deal with them before asking for a frame.
  uint8_t code = protocol::kReplyAck;
  Bytes payload = {0, 0};
  uint32_t long_length_field = 2;
  switch (reply.kind) {
    case Reply::Kind::kRefuse:
      code = protocol::kReplyNak;
      // A short frame carries the reason in its payload. A long one has a zero payload and the
      // reason in the upper half of the length field: reason 5 gives 0x00050002.
      PutLe16(payload.data(), reply.reason);
      long_length_field = 2u | static_cast<uint32_t>(reply.reason) << 16;
      if (request.long_frame) payload = {0, 0};
      break;
    case Reply::Kind::kAnswer:
      // The answer code is the request's plus 0x80, so 0x03 becomes 0x83. The payload is two zero
      // bytes, a 16-bit data length and the data: 10 data bytes make 14.
      code = static_cast<uint8_t>(request.code + 0x80);
      payload.resize(4);
      PutLe16(&payload[2], static_cast<uint16_t>(reply.data.size()));
      payload.insert(payload.end(), reply.data.begin(), reply.data.end());
      long_length_field = static_cast<uint32_t>(payload.size());
      break;
    case Reply::Kind::kCode:
      code = reply.code;
      payload = reply.data;
      long_length_field = static_cast<uint32_t>(payload.size());
      break;
    default:
      break;
  }
  const Bytes raw = request.long_frame
                        ? LongFrame(code, payload, long_length_field, controller_type, sequence)
                        : ShortFrame(request.group, code, payload, controller_type, sequence);
  return Escaped(raw);
}

Bytes HeartbeatFrame(const std::array<uint8_t, 16>& identifier, const std::array<uint8_t, 16>& name,
                     uint16_t controller_type, const HeartbeatForm& form, uint16_t sequence) {
  // The identifier fills payload bytes 36 to 51 and the name 52 to 67, which is why leaving out
  // the name shortens the payload from 68 to 52.
  const bool with_name = form.with_name || form.kind != kShortHeartbeatKind;
  Bytes payload(with_name ? 68 : 52, 0);
  PutLe16(&payload[2], form.kind);
  for (size_t i = 0; i < form.values.size(); ++i) PutLe32(&payload[24 + 4 * i], form.values[i]);
  std::copy(identifier.begin(), identifier.end(), payload.begin() + 36);
  if (with_name) std::copy(name.begin(), name.end(), payload.begin() + 52);
  return Escaped(ShortFrame(kHeartbeatGroup, kHeartbeatCode, payload, controller_type, sequence,
                            form.header_byte15));
}

uint16_t NextSequence(uint16_t& counter) {
  const uint16_t now = counter;
  // A counter started at 1 never hands out 0: 0x7FFF is followed by 1.
  counter = counter == 0x7FFF ? 1 : counter + 1;
  return now;
}

std::vector<std::span<const uint8_t>> Segments(std::span<const uint8_t> bytes, uint32_t segments) {
  // The last piece takes the remainder: 10 bytes in 3 segments become 3, 3 and 4. Empty input
  // gives one empty piece. The spans point into `bytes`, which must outlive them.
  const size_t count =
      std::clamp<size_t>(segments, 1, std::max<size_t>(bytes.size(), static_cast<size_t>(1)));
  const size_t part = bytes.size() / count;
  std::vector<std::span<const uint8_t>> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t begin = i * part;
    const size_t end = i + 1 == count ? bytes.size() : begin + part;
    out.push_back(bytes.subspan(begin, end - begin));
  }
  return out;
}

std::string JsonLine(const Request& r, const std::string& card) {
  nlohmann::ordered_json j;
  j["time_ms"] = r.time_ms;
  if (!card.empty()) j["card"] = card;
  j["transport"] = r.transport == Transport::kTcp ? "tcp" : "udp";
  j["from"] = r.from;
  j["port"] = r.local_port;
  j["group"] = r.group;
  j["code"] = r.code;
  j["long"] = r.long_frame;
  j["controller_type"] = r.controller_type;
  j["sequence"] = r.sequence;
  j["broadcast_flag"] = r.broadcast_flag ? 1 : 0;
  j["payload"] = util::ToHex(r.payload);
  // Invalid UTF-8 in a text field is replaced; the default handling would throw and lose the line.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace solvane::cardsim
