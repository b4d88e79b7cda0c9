#include "solvane/protocol/exchange.h"

#include <cstring>
#include <string>
#include <vector>

#include "solvane.h"

#include "solvane/platform/trace.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/util/bytes.h"

namespace solvane::protocol {

using util::GetLe16;

namespace {

// Receives one frame and unpacks it with `unpack`; any fault counts as no reply.
template <class Unpack>
bool ReceiveReply(CLedPacket& peer, uint32_t timeout_ms, std::span<uint8_t> decoded,
                  uint32_t* decoded_length, Unpack unpack) {
  std::vector<uint8_t> received(kFrameBufferSize);
  uint32_t length = static_cast<uint32_t>(received.size());
  if (!peer.Receive(received, &length, timeout_ms)) return false;
  if (length > received.size()) return false;
  FrameFault fault =
      unpack(std::span<const uint8_t>(received.data(), length), decoded, decoded_length);
  if (fault != FrameFault::kNone) {
    platform::Trace(std::string("solvane: reply dropped: ") + FrameFaultName(fault));
    *decoded_length = 0;
    return false;
  }
  return true;
}

// Where the checked body of a decoded short reply ends. A field past it was never sent: what
// lies there is the frame's own tail (its end flag), not data.
size_t ShortBodyEnd(const uint8_t* decoded) {
  return short_frame::kGroup + GetLe16(decoded + short_frame::kBodyLength);
}

}  // namespace

bool ExchangeFrame(CLedPacket& peer, uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                   uint32_t timeout_seconds, std::span<uint8_t> decoded, uint32_t* decoded_length) {
  *decoded_length = 0;
  if (!peer.IsOpen()) return false;
  std::vector<uint8_t> request(kFrameBufferSize);
  uint32_t request_length = 0;
  if (!peer.PackFrame(group, code, payload, request, &request_length)) return false;
  if (peer.Send({request.data(), request_length}) != 0) return false;
  return ReceiveReply(peer, timeout_seconds * 1000, decoded, decoded_length,
                      [&peer](std::span<const uint8_t> f, std::span<uint8_t> out, uint32_t* n) {
                        return peer.UnpackFrame(f, out, n);
                      });
}

Result ExecuteCommand(CLedPacket& peer, uint8_t group, uint8_t code,
                      std::span<const uint8_t> payload, uint32_t timeout_seconds) {
  namespace f = short_frame;
  uint8_t decoded[kAckDecodeSize];
  uint32_t n = 0;
  if (!ExchangeFrame(peer, group, code, payload, timeout_seconds, decoded, &n)) {
    return RESULT_NO_REPLY;
  }
  if (n <= f::kCode) return RESULT_NO_REPLY;
  const uint8_t reply = decoded[f::kCode];
  if (reply == kReplyAck) return RESULT_OK;
  if (f::kReason + 2 > ShortBodyEnd(decoded)) return RESULT_NO_REPLY;
  const uint16_t reason = GetLe16(decoded + f::kReason);
  if (reply == kReplyNak) return reason != 0 ? Result{reason} : Result{RESULT_REFUSED};
  return reason != 0 ? Result{reason} : Result{RESULT_UNEXPECTED_REPLY};
}

Result ExecuteQuery(CLedPacket& peer, uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                    std::span<uint8_t> data, uint32_t* data_length) {
  namespace f = short_frame;
  std::vector<uint8_t> decoded(kQueryDecodeSize);
  uint32_t n = 0;
  if (!ExchangeFrame(peer, group, code, payload, kCommandTimeoutSeconds, decoded, &n)) {
    return RESULT_NO_REPLY;
  }
  if (n <= f::kCode) return RESULT_NO_REPLY;
  const uint8_t reply = decoded[f::kCode];
  // Every field must lie inside the checked body, not merely inside what arrived.
  const size_t body_end = ShortBodyEnd(decoded.data());
  if (reply == static_cast<uint8_t>(code + 0x80)) {
    if (f::kData > body_end) return RESULT_NO_REPLY;
    const size_t length = GetLe16(decoded.data() + f::kDataLength);
    if (f::kData + length > body_end) return RESULT_NO_REPLY;
    if (length > data.size()) return RESULT_UNEXPECTED_REPLY;
    if (length > 0) std::memcpy(data.data(), decoded.data() + f::kData, length);
    *data_length = static_cast<uint32_t>(length);
    return RESULT_OK;
  }
  if (reply == kReplyNak) {
    if (f::kReason + 2 > body_end) return RESULT_NO_REPLY;
    const uint16_t reason = GetLe16(decoded.data() + f::kReason);
    return reason != 0 ? Result{reason} : Result{RESULT_REFUSED};
  }
  return RESULT_UNEXPECTED_REPLY;
}

bool ExchangeLongFrame(CLedPacket& peer, uint8_t code,
                       std::span<const std::span<const uint8_t>> payload,
                       std::span<uint8_t> decoded, uint32_t* decoded_length) {
  *decoded_length = 0;
  if (!peer.IsOpen()) return false;
  if (!peer.SendLongFrame(long_frame::kGroupDynamic, code, payload)) return false;
  return ReceiveReply(peer, kCommandTimeoutSeconds * 1000, decoded, decoded_length,
                      [&peer](std::span<const uint8_t> f, std::span<uint8_t> out, uint32_t* n) {
                        return peer.UnpackLongFrame(f, out, n);
                      });
}

Result ExecuteLongCommand(CLedPacket& peer, uint8_t code, std::span<const uint8_t> payload) {
  const std::span<const uint8_t> pieces[] = {payload};
  return ExecuteGatheredLongCommand(peer, code, pieces);
}

Result ExecuteGatheredLongCommand(CLedPacket& peer, uint8_t code,
                                  std::span<const std::span<const uint8_t>> payload) {
  namespace f = long_frame;
  uint8_t decoded[kAckDecodeSize];
  uint32_t n = 0;
  if (!ExchangeLongFrame(peer, code, payload, decoded, &n)) return RESULT_NO_REPLY;
  if (n <= f::kCode) return RESULT_NO_REPLY;
  const uint8_t reply = decoded[f::kCode];
  if (reply == kReplyAck) return RESULT_OK;
  if (reply == kReplyNak) {
    if (n < f::kReason + 2) return RESULT_NO_REPLY;
    const uint16_t reason = GetLe16(decoded + f::kReason);
    // A refusal must never read as success.
    return reason != 0 ? Result{reason} : Result{RESULT_REFUSED};
  }
  if (reply == 0x00) return RESULT_UNEXPECTED_REPLY;
  return reply;
}

}  // namespace solvane::protocol
