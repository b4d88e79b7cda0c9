/*
 * Builds, sends and checks the two kinds of card frame. Packing fills the header, then the body,
 * its checksum and the header check, and escapes the result last; unpacking goes the other way,
 * through UnescapeHeader and then the body length and checksum. The order matters because the
 * header check covers the length and checksum, and because lengths and checksums count unescaped
 * bytes. SendLongFrame puts the same bytes on the wire as PackLongFrame would build, but escapes
 * them slice by slice instead of holding the whole frame.
 */
#include "solvane/protocol/led_packet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/sequence.h"
#include "solvane/util/bytes.h"
#include "solvane/util/crc.h"

namespace solvane::protocol {

using util::GetLe16;
using util::GetLe32;
using util::PutLe16;
using util::PutLe32;

const char* FrameFaultName(FrameFault fault) {
  switch (fault) {
    case FrameFault::kNone:
      return "none";
    case FrameFault::kTooShort:
      return "too short";
    case FrameFault::kTooLarge:
      return "too large";
    case FrameFault::kHeaderCheck:
      return "header check";
    case FrameFault::kCrc:
      return "crc";
    case FrameFault::kLengthBeyondData:
      return "length beyond data";
    case FrameFault::kLengthTooSmall:
      return "length too small";
    case FrameFault::kLoneEscape:
      return "lone escape";
  }
  // Reached only by a value outside the enumeration, since each case returns.
  return "?";
}

namespace {

// Both ends are included. Callers start at 1, which leaves the start flag out of the check.
uint8_t XorOf(const uint8_t* p, size_t from, size_t to_inclusive) {
  uint8_t x = 0;
  for (size_t i = from; i <= to_inclusive; ++i) x ^= p[i];
  return x;
}

}  // namespace

// Inside the frame A5 becomes A6 02, A6 becomes A6 01, 5A becomes 5B 02 and 5B becomes 5B 01. The
// first and last bytes are the real flags and stay as they are: A5 10 5A 5A turns into A5 10 5B 02
// 5A. On failure the length is 0, though `out` may hold part of the frame.
bool CLedPacket::Escape(std::span<const uint8_t> raw, std::span<uint8_t> out,
                        uint32_t* escaped_length) {
  *escaped_length = 0;
  const size_t n = raw.size();
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = raw[i];
    bool inner = i > 0 && i + 1 < n;
    if (inner && (b == kStartFlag || b == kStartEscape || b == kEndFlag || b == kEndEscape)) {
      if (out.size() - w < 2) return false;
      out[w++] = (b == kStartFlag || b == kStartEscape) ? kStartEscape : kEndEscape;
      out[w++] = (b == kStartFlag || b == kEndFlag) ? 0x02 : 0x01;
    } else {
      if (w == out.size()) return false;
      out[w++] = b;
    }
  }
  if (w > UINT32_MAX) return false;
  *escaped_length = static_cast<uint32_t>(w);
  return true;
}

bool CLedPacket::Unescape(std::span<const uint8_t> frame, std::span<uint8_t> out,
                          uint32_t* raw_length, bool* lone_escape_at_end) {
  *raw_length = 0;
  if (lone_escape_at_end != nullptr) *lone_escape_at_end = false;
  const size_t n = frame.size();
  // Two bytes are the least that can hold a start and an end flag.
  if (n < 2 || out.empty()) return false;
  size_t w = 0;
  out[w++] = frame[0];
  const size_t last = n - 1;  // the end flag's position
  for (size_t i = 1; i < last; ++i) {
    if (w == out.size()) return false;
    uint8_t b = frame[i];
    // The second half of a pair must come before the end flag, so the last byte is never consumed
    // as part of one. An escape byte followed by anything but 01 or 02 is kept as it is.
    if ((b == kStartEscape || b == kEndEscape) && i + 1 < last &&
        (frame[i + 1] == 0x01 || frame[i + 1] == 0x02)) {
      bool flag = frame[i + 1] == 0x02;
      out[w++] =
          b == kStartEscape ? (flag ? kStartFlag : kStartEscape) : (flag ? kEndFlag : kEndEscape);
      ++i;
    } else {
      // An escape byte right before the end flag has lost its second half. It is copied but
      // reported, and UnescapeHeader rejects the frame for it.
      if ((b == kStartEscape || b == kEndEscape) && i + 1 == last &&
          lone_escape_at_end != nullptr) {
        *lone_escape_at_end = true;
      }
      out[w++] = b;
    }
  }
  if (w == out.size()) return false;
  // Written as a constant: the frame's last byte is taken to be the end flag and is not looked at.
  out[w++] = kEndFlag;
  *raw_length = static_cast<uint32_t>(w);
  return true;
}

FrameFault CLedPacket::UnescapeHeader(std::span<const uint8_t> frame, std::span<uint8_t> out,
                                      uint32_t* raw_length, size_t header_check) {
  // The group byte follows the header check in both variants: a frame must reach it.
  const size_t minimum = header_check + 2;
  bool lone_escape = false;
  // Unescaping never lengthens a frame, so one that is too short now stays too short. With this
  // ruled out, Unescape can only fail for lack of room, which is why its failure means kTooLarge.
  if (frame.size() < minimum) return FrameFault::kTooShort;
  if (!Unescape(frame, out, raw_length, &lone_escape)) return FrameFault::kTooLarge;
  // Tested again because pairs shrink: 29 received bytes with one escape pair leave 28, one below
  // the minimum of a short frame.
  if (*raw_length < minimum) return FrameFault::kTooShort;
  if (lone_escape) return FrameFault::kLoneEscape;
  if (XorOf(out.data(), 1, header_check - 1) != out[header_check]) return FrameFault::kHeaderCheck;
  return FrameFault::kNone;
}

// Fills the fields ahead of the body length. The caller must still write the length, the checksum
// and, last, the header check. Each call takes a sequence number, so packing a command twice takes
// two.
void CLedPacket::WriteHeader(uint8_t* frame, uint16_t format_word) const {
  frame[0] = kStartFlag;
  PutLe16(frame + 1, format_word);
  PutLe16(frame + 3, header_word34_);
  frame[5] = header_byte5_;
  frame[6] = header_byte6_;
  PutLe16(frame + 7, controller_type());
  frame[9] = 0x02;
  frame[10] = GetKind() == PeerKind::kBroadcast ? 1 : 0;
  PutLe16(frame + 11, TakeSequenceNumber());
  frame[13] = 0x00;
  // Right for short frames only; LongFrameHead overwrites it with 0.
  frame[14] = 0x81;
  frame[15] = header_byte15();
  frame[16] = 0x00;
  std::memcpy(frame + 17, header_bytes17_.data(), header_bytes17_.size());
}

bool CLedPacket::PackFrame(uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                           std::span<uint8_t> out, uint32_t* escaped_length) {
  namespace f = short_frame;
  *escaped_length = 0;
  const size_t l = payload.size();
  // The body length L + 4 is a 16-bit field and the frame must fit the working buffer.
  if (l + 4 > 0xFFFF || l + f::kOverhead > kFrameBufferSize) return false;
  // On the heap: a host thread may run with a small stack.
  std::vector<uint8_t> frame_buffer(l + f::kOverhead);
  uint8_t* frame = frame_buffer.data();
  WriteHeader(frame, format_word_);
  // The 4 extra bytes are the group, the code and the 16-bit payload length. A 64-byte payload
  // gives a body of 68, an end flag at 96 and a frame of 97 bytes.
  PutLe16(frame + f::kBodyLength, static_cast<uint16_t>(l + 4));
  frame[f::kGroup] = group;
  frame[f::kCode] = code;
  PutLe16(frame + f::kPayloadLength, static_cast<uint16_t>(l));
  if (l > 0) std::memcpy(frame + f::kPayload, payload.data(), l);
  frame[f::kPayload + l] = kEndFlag;
  // Covers the group up to the last payload byte, without the end flag. It must be stored before
  // the next line, whose range 1 to 26 includes it.
  PutLe16(frame + f::kCrc, util::Crc16({frame + f::kGroup, l + 4}));
  frame[f::kHeaderCheck] = XorOf(frame, 1, 26);
  return Escape(frame_buffer, out, escaped_length);
}

FrameFault CLedPacket::UnpackFrame(std::span<const uint8_t> frame, std::span<uint8_t> out,
                                   uint32_t* raw_length) {
  namespace f = short_frame;
  if (FrameFault fault = UnescapeHeader(frame, out, raw_length, f::kHeaderCheck);
      fault != FrameFault::kNone) {
    return fault;
  }
  const uint8_t* raw = out.data();
  const size_t n = *raw_length;
  const size_t body = GetLe16(raw + f::kBodyLength);
  // Comes before the checksum, which would otherwise read past the decoded bytes. The payload
  // length field is not compared with the body here; ExecuteQuery does that for the fields it
  // reads.
  if (f::kGroup + body > n) return FrameFault::kLengthBeyondData;
  if (util::Crc16({raw + f::kGroup, body}) != GetLe16(raw + f::kCrc)) return FrameFault::kCrc;
  return FrameFault::kNone;
}

// Returns the 38 bytes ahead of the payload. `length` must be the sum of the pieces and, with the
// overhead, fit 32 bits; both callers check that first, so the casts below lose nothing.
std::array<uint8_t, long_frame::kPayload> CLedPacket::LongFrameHead(
    uint8_t group, uint8_t code, std::span<const std::span<const uint8_t>> pieces,
    uint64_t length) const {
  namespace f = long_frame;
  std::array<uint8_t, f::kPayload> head{};
  WriteHeader(head.data(), 1);
  head[14] = 0x00;  // where a short frame carries 0x81
  PutLe32(head.data() + f::kBodyLength, static_cast<uint32_t>(length + 6));
  head[f::kGroup] = group;
  head[f::kCode] = code;
  PutLe32(head.data() + f::kPayloadLength, static_cast<uint32_t>(length));
  // The header check covers the checksum, so the payload is read once for it first.
  uint32_t crc = util::Crc32({head.data() + f::kGroup, f::kPayload - f::kGroup});
  // Continuing the checksum from piece to piece gives the same value as one pass over the joined
  // body.
  for (std::span<const uint8_t> piece : pieces) crc = util::Crc32(piece, crc);
  PutLe32(head.data() + f::kCrc, crc);
  // Last, because bytes 27 to 30 hold the checksum just stored.
  head[f::kHeaderCheck] = XorOf(head.data(), 1, 30);
  return head;
}

bool CLedPacket::PackLongFrame(uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                               std::span<uint8_t> out, uint32_t* escaped_length) {
  namespace f = long_frame;
  *escaped_length = 0;
  const uint64_t l = payload.size();
  if (l + f::kOverhead > UINT32_MAX) return false;
  const std::span<const uint8_t> pieces[] = {payload};
  const auto head = LongFrameHead(group, code, pieces, l);
  std::vector<uint8_t> frame(l + f::kOverhead);
  std::copy(head.begin(), head.end(), frame.begin());
  if (l > 0) std::memcpy(frame.data() + f::kPayload, payload.data(), l);
  frame[f::kPayload + l] = kEndFlag;
  return Escape(frame, out, escaped_length);
}

bool CLedPacket::SendLongFrame(uint8_t group, uint8_t code,
                               std::span<const std::span<const uint8_t>> pieces) {
  namespace f = long_frame;
  uint64_t l = 0;
  for (std::span<const uint8_t> piece : pieces) l += piece.size();
  if (l + f::kOverhead > UINT32_MAX) return false;
  // This reads every piece for the checksum, and the loop below reads them again to send them. The
  // bytes must not change in between, or the card gets a checksum that does not match.
  const auto head = LongFrameHead(group, code, pieces, l);

  // Every byte but the first and the last is escaped; a slice is sent whenever the buffer fills.
  constexpr size_t kSlice = 256 * 1024;
  std::vector<uint8_t> out;
  // An escape pair added at one byte below a slice takes the buffer to kSlice + 1, so this
  // capacity is never outgrown.
  out.reserve(kSlice + 2);
  out.push_back(head[0]);
  auto flush = [&] {
    const bool sent = Send(out) == 0;
    out.clear();
    return sent;
  };
  auto is_flag = [](uint8_t b) {
    return b == kStartFlag || b == kStartEscape || b == kEndFlag || b == kEndEscape;
  };
  // Expects `out` to hold less than a slice and leaves it so on success, since a full buffer is
  // flushed before the next round.
  auto put = [&](std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      // Plain bytes go in as runs; `out` is below a slice here, so the room is never negative.
      const size_t room_end = std::min(bytes.size(), i + (kSlice - out.size()));
      size_t run = i;
      while (run < room_end && !is_flag(bytes[run])) ++run;
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(run));
      i = run;
      // Stopping short of `room_end` means the run met a byte that needs escaping. Otherwise the
      // piece has ended or the slice is full.
      if (i < room_end) {
        const uint8_t b = bytes[i++];
        out.push_back((b == kStartFlag || b == kStartEscape) ? kStartEscape : kEndEscape);
        out.push_back((b == kStartFlag || b == kEndFlag) ? 0x02 : 0x01);
      }
      if (out.size() >= kSlice && !flush()) return false;
    }
    return true;
  };
  // The start flag is already in the buffer unescaped, so the rest of the head starts at byte 1.
  if (!put(std::span<const uint8_t>(head).subspan(1))) return false;
  for (std::span<const uint8_t> piece : pieces) {
    if (!put(piece)) return false;
  }
  out.push_back(kEndFlag);
  // The buffer holds at least the end flag here, so the last send is never empty.
  return flush();
}

FrameFault CLedPacket::UnpackLongFrame(std::span<const uint8_t> frame, std::span<uint8_t> out,
                                       uint32_t* raw_length) {
  namespace f = long_frame;
  if (FrameFault fault = UnescapeHeader(frame, out, raw_length, f::kHeaderCheck);
      fault != FrameFault::kNone) {
    return fault;
  }
  const uint8_t* raw = out.data();
  const size_t n = *raw_length;
  // Held in 64 bits so that adding 32 to a length near the 32-bit limit cannot wrap and slip past
  // the bounds test.
  const uint64_t body = GetLe32(raw + f::kBodyLength);
  // Eight bytes reach offset 39, so the reason at 36 and 37 is inside any accepted body.
  if (body < 8) return FrameFault::kLengthTooSmall;
  // The body must lie inside the decoded frame, so the checksum never reads past it.
  if (f::kGroup + body > n) return FrameFault::kLengthBeyondData;
  if (util::Crc32({raw + f::kGroup, static_cast<size_t>(body)}) != GetLe32(raw + f::kCrc)) {
    return FrameFault::kCrc;
  }
  return FrameFault::kNone;
}

}  // namespace solvane::protocol
