/*
 * Runs one request and one reply over a peer and turns the outcome into a result code with a noted
 * cause. The Execute functions call an Exchange function, which checks that the peer is open,
 * sends the request, and lets ReceiveReply read and unpack one frame; they then judge the reply
 * code in the decoded bytes. The Exchange functions note the cause of a failure themselves, so
 * their callers just return RESULT_NO_REPLY and must not note another over it. Offsets into a
 * reply count decoded bytes, never received ones.
 */
#include "solvane/protocol/exchange.h"

#include <cstring>
#include <string>
#include <vector>

#include "solvane.h"

#include "solvane/platform/trace.h"
#include "solvane/protocol/command_names.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"

namespace solvane::protocol {

using util::GetLe16;

namespace {

// Drops any part of a second: 1500 would read "1 s". The callers here pass whole seconds times
// 1000, so nothing is lost.
std::string Seconds(uint32_t timeout_ms) { return std::to_string(timeout_ms / 1000) + " s"; }

// The trace switch is tested first so that no text is built while tracing is off. The size is the
// payload's, before framing and escaping.
void TraceRequest(const CLedPacket& peer, uint8_t group, uint8_t code, size_t payload_bytes) {
  if (!platform::TraceEnabled()) return;
  platform::Trace("solvane: -> " + peer.Describe() + " " + DescribeCommand(group, code) + ", " +
                  std::to_string(payload_bytes) + " bytes");
}

void TraceReply(const CLedPacket& peer, uint8_t group, uint8_t code, const std::string& what) {
  if (!platform::TraceEnabled()) return;
  platform::Trace("solvane: <- " + peer.Describe() + " " + DescribeCommand(group, code) + ": " +
                  what);
}

// Receives one frame and unpacks it with `unpack`; any fault counts as no reply, and its
// cause is noted.
template <class Unpack>
bool ReceiveReply(CLedPacket& peer, uint8_t group, uint8_t code, uint32_t timeout_ms,
                  std::span<uint8_t> decoded, uint32_t* decoded_length, Unpack unpack) {
  std::vector<uint8_t> received(kFrameBufferSize);
  uint32_t length = static_cast<uint32_t>(received.size());
  const std::string command = DescribeCommand(group, code);
  // A length beyond the buffer counts as a failed receive, because the span built from it below
  // would reach past the vector.
  if (!peer.Receive(received, &length, timeout_ms) || length > received.size()) {
    // Receive itself can close the peer, so IsOpen is asked only now, to choose between the two
    // causes.
    sdk::Fail(RESULT_NO_REPLY,
              peer.IsOpen()
                  ? "no reply from " + peer.Describe() + " to " + command + " within " +
                        Seconds(timeout_ms)
                  : peer.Describe() + " closed the connection before answering " + command);
    return false;
  }
  FrameFault fault =
      unpack(std::span<const uint8_t>(received.data(), length), decoded, decoded_length);
  // Unpacking can leave a length behind even when it fails, for example after a wrong checksum. It
  // is reset so that a failed exchange always reports 0 decoded bytes.
  if (fault != FrameFault::kNone) {
    sdk::Fail(RESULT_NO_REPLY, "the reply from " + peer.Describe() + " to " + command +
                                   " failed its check: " + FrameFaultName(fault));
    *decoded_length = 0;
    return false;
  }
  return true;
}

bool Sent(CLedPacket& peer, uint8_t group, uint8_t code, int32_t error) {
  if (error == 0) return true;
  sdk::Fail(RESULT_NO_REPLY, "cannot send " + DescribeCommand(group, code) + " to " +
                                 peer.Describe() + ": " + platform::ErrorText(error));
  return false;
}

// Runs before the frame is built, so a closed peer costs neither a buffer nor a call to
// TakeSequenceNumber.
bool Open(CLedPacket& peer, uint8_t group, uint8_t code) {
  if (peer.IsOpen()) return true;
  sdk::Fail(RESULT_NO_REPLY, DescribeCommand(group, code) + " not sent: the connection to " +
                                 peer.Describe() + " is closed");
  return false;
}

// Where the checked body of a decoded short reply ends. A field past it was never sent: what
// lies there is the frame's own tail (its end flag), not data.
size_t ShortBodyEnd(const uint8_t* decoded) {
  // Example: a body length of 4 gives 28 + 4 = 32, so a reason at 32 and 33 is outside the body.
  // UnpackFrame must have accepted the frame first; it has checked that this end lies within the
  // decoded bytes.
  return short_frame::kGroup + GetLe16(decoded + short_frame::kBodyLength);
}

// The outcomes of a reply that is no plain acknowledgement or answer, each noted as a cause.
Result CutShort(const CLedPacket& peer, uint8_t group, uint8_t code) {
  return sdk::Fail(RESULT_NO_REPLY, "the reply from " + peer.Describe() + " to " +
                                        DescribeCommand(group, code) + " is cut short");
}

// A negative acknowledgement (`unexpected` false) or another reply code, with its reason.
Result Refused(const CLedPacket& peer, uint8_t group, uint8_t code, uint16_t reason,
               bool unexpected = false) {
  // A nonzero reason becomes the result itself, even for an unexpected reply. A reason of 0 cannot
  // be passed on, since result 0 means success; `unexpected` then picks the code that stands in
  // for it.
  const std::string command = DescribeCommand(group, code);
  if (reason != 0) {
    return sdk::Fail(
        reason, peer.Describe() + " refused " + command + ": reason " + std::to_string(reason));
  }
  if (unexpected) {
    return sdk::Fail(RESULT_UNEXPECTED_REPLY,
                     peer.Describe() + " answered " + command + " with an unexpected reply");
  }
  return sdk::Fail(RESULT_REFUSED, peer.Describe() + " refused " + command + " without a reason");
}

}  // namespace

bool ExchangeFrame(CLedPacket& peer, uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                   uint32_t timeout_seconds, std::span<uint8_t> decoded, uint32_t* decoded_length) {
  *decoded_length = 0;
  if (!Open(peer, group, code)) return false;
  std::vector<uint8_t> request(kFrameBufferSize);
  uint32_t request_length = 0;
  // Fails for a payload over 65503 bytes, and for a smaller one whose escaped form outgrows the
  // buffer, since escaping can nearly double a frame.
  if (!peer.PackFrame(group, code, payload, request, &request_length)) {
    sdk::Fail(RESULT_NO_REPLY, DescribeCommand(group, code) + " not sent: its " +
                                   std::to_string(payload.size()) + " bytes do not fit a frame");
    return false;
  }
  TraceRequest(peer, group, code, payload.size());
  if (!Sent(peer, group, code, peer.Send({request.data(), request_length}))) return false;
  // The product is 32 bits wide, so it holds for time-outs up to 4294967 seconds.
  return ReceiveReply(peer, group, code, timeout_seconds * 1000, decoded, decoded_length,
                      [&peer](std::span<const uint8_t> f, std::span<uint8_t> out, uint32_t* n) {
                        return peer.UnpackFrame(f, out, n);
                      });
}

Result ExecuteCommand(CLedPacket& peer, uint8_t group, uint8_t code,
                      std::span<const uint8_t> payload, uint32_t timeout_seconds) {
  namespace f = short_frame;
  // A reply that decodes to more than 1024 bytes does not fit; it fails as "too large" and ends as
  // RESULT_NO_REPLY.
  uint8_t decoded[kAckDecodeSize];
  uint32_t n = 0;
  if (!ExchangeFrame(peer, group, code, payload, timeout_seconds, decoded, &n)) {
    return RESULT_NO_REPLY;
  }
  // UnpackFrame only promises 29 bytes, up to the group at offset 28. The code at 29 may still be
  // absent.
  if (n <= f::kCode) return CutShort(peer, group, code);
  const uint8_t reply = decoded[f::kCode];
  if (reply == kReplyAck) {
    TraceReply(peer, group, code, "acknowledged");
    return RESULT_OK;
  }
  // The reason takes offsets 32 and 33, so the body must be at least 6 bytes long. This holds for
  // any reply other than an acknowledgement, as each has its reason read next.
  if (f::kReason + 2 > ShortBodyEnd(decoded)) return CutShort(peer, group, code);
  const uint16_t reason = GetLe16(decoded + f::kReason);
  if (reply == kReplyNak) {
    return Refused(peer, group, code, reason);
  }
  return Refused(peer, group, code, reason, true);
}

// Success needs a reply code of the request's code plus 0x80; a plain acknowledgement carries no
// data and ends as an unexpected reply. `data` and `*data_length` are written only after every
// check has passed.
Result ExecuteQuery(CLedPacket& peer, uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                    std::span<uint8_t> data, uint32_t* data_length) {
  namespace f = short_frame;
  std::vector<uint8_t> decoded(kQueryDecodeSize);
  uint32_t n = 0;
  if (!ExchangeFrame(peer, group, code, payload, kCommandTimeoutSeconds, decoded, &n)) {
    return RESULT_NO_REPLY;
  }
  if (n <= f::kCode) return CutShort(peer, group, code);
  const uint8_t reply = decoded[f::kCode];
  // Every field must lie inside the checked body, not merely inside what arrived.
  const size_t body_end = ShortBodyEnd(decoded.data());
  // The sum is an int, so the cast brings it back to one byte: code 16 expects 0x90, and 0x83
  // would expect 0x03. Without it no code from 0x80 up could match.
  if (reply == static_cast<uint8_t>(code + 0x80)) {
    // The length field sits at 34 and 35, just before the data, so this test has to come before
    // the length is read.
    if (f::kData > body_end) return CutShort(peer, group, code);
    const size_t length = GetLe16(decoded.data() + f::kDataLength);
    // Example: 5 bytes of data need a body end of at least 36 + 5 = 41, which is a body length of
    // 13.
    if (f::kData + length > body_end) return CutShort(peer, group, code);
    if (length > data.size()) {
      return sdk::Fail(RESULT_UNEXPECTED_REPLY, peer.Describe() + " answered " +
                                                    DescribeCommand(group, code) + " with " +
                                                    std::to_string(length) + " bytes, more than " +
                                                    std::to_string(data.size()) + " it can hold");
    }
    // An empty span may have a null pointer, which memcpy must not be given even for 0 bytes.
    if (length > 0) std::memcpy(data.data(), decoded.data() + f::kData, length);
    *data_length = static_cast<uint32_t>(length);
    TraceReply(peer, group, code, "answered, " + std::to_string(length) + " bytes");
    return RESULT_OK;
  }
  if (reply == kReplyNak) {
    if (f::kReason + 2 > body_end) return CutShort(peer, group, code);
    const uint16_t reason = GetLe16(decoded.data() + f::kReason);
    return Refused(peer, group, code, reason);
  }
  // No reason is read from such a reply, unlike in ExecuteCommand, so the result is
  // RESULT_UNEXPECTED_REPLY.
  return Refused(peer, group, code, 0, true);
}

bool ExchangeLongFrame(CLedPacket& peer, uint8_t code,
                       std::span<const std::span<const uint8_t>> payload,
                       std::span<uint8_t> decoded, uint32_t* decoded_length) {
  *decoded_length = 0;
  const uint8_t group = long_frame::kGroupDynamic;
  if (!Open(peer, group, code)) return false;
  size_t bytes = 0;
  // The total serves only the trace line and the cause; SendLongFrame adds up the pieces again for
  // the frame.
  for (const auto& piece : payload) bytes += piece.size();
  TraceRequest(peer, group, code, bytes);
  // The frame goes out in slices, so on failure the card may already hold the start of it.
  if (!peer.SendLongFrame(group, code, payload)) {
    if (peer.IsOpen()) {
      sdk::Fail(RESULT_NO_REPLY, "cannot send " + DescribeCommand(group, code) + " to " +
                                     peer.Describe() + " (" + std::to_string(bytes) + " bytes)");
    } else {
      sdk::Fail(RESULT_NO_REPLY, peer.Describe() + " closed the connection while receiving " +
                                     DescribeCommand(group, code));
    }
    return false;
  }
  // The time-out starts here, after the last slice was sent, so a slow upload does not use it up.
  return ReceiveReply(peer, group, code, kCommandTimeoutSeconds * 1000, decoded, decoded_length,
                      [&peer](std::span<const uint8_t> f, std::span<uint8_t> out, uint32_t* n) {
                        return peer.UnpackLongFrame(f, out, n);
                      });
}

Result ExecuteLongCommand(CLedPacket& peer, uint8_t code, std::span<const uint8_t> payload) {
  // The array lives on this stack frame, which is long enough because the call returns only after
  // the exchange. The payload is not copied.
  const std::span<const uint8_t> pieces[] = {payload};
  return ExecuteGatheredLongCommand(peer, code, pieces);
}

Result ExecuteGatheredLongCommand(CLedPacket& peer, uint8_t code,
                                  std::span<const std::span<const uint8_t>> payload) {
  namespace f = long_frame;
  uint8_t decoded[kAckDecodeSize];
  uint32_t n = 0;
  const uint8_t group = f::kGroupDynamic;
  if (!ExchangeLongFrame(peer, code, payload, decoded, &n)) return RESULT_NO_REPLY;
  if (n <= f::kCode) return CutShort(peer, group, code);
  const uint8_t reply = decoded[f::kCode];
  if (reply == kReplyAck) {
    TraceReply(peer, group, code, "acknowledged");
    return RESULT_OK;
  }
  if (reply == kReplyNak) {
    // UnpackLongFrame accepts only bodies of 8 bytes or more, so an accepted reply has at least 32
    // + 8 = 40 bytes and its reason at 36 and 37 lies inside the checksummed body.
    if (n < f::kReason + 2) return CutShort(peer, group, code);
    const uint16_t reason = GetLe16(decoded + f::kReason);
    // A refusal must never read as success.
    return Refused(peer, group, code, reason);
  }
  // Returned as it stands, a reply code of 0 would be taken for success.
  if (reply == 0x00) return Refused(peer, group, code, 0, true);
  return sdk::Fail(reply, peer.Describe() + " answered " + DescribeCommand(group, code) +
                              " with reply code " + std::to_string(reply));
}

}  // namespace solvane::protocol
