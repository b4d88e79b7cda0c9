// Offsets and constants of the two frame variants, before escaping.
#ifndef SOLVANE_PROTOCOL_FRAME_LAYOUT_H_
#define SOLVANE_PROTOCOL_FRAME_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace solvane::protocol {

inline constexpr uint8_t kStartFlag = 0xA5;
inline constexpr uint8_t kEndFlag = 0x5A;
inline constexpr uint8_t kStartEscape = 0xA6;
inline constexpr uint8_t kEndEscape = 0x5B;

inline constexpr uint8_t kReplyAck = 0x01;
inline constexpr uint8_t kReplyNak = 0x02;

// Working buffers: building and receiving frames, decoding acknowledgements, decoding answers.
inline constexpr size_t kFrameBufferSize = 65536;
inline constexpr size_t kAckDecodeSize = 1024;
inline constexpr size_t kQueryDecodeSize = 65536;

namespace short_frame {
inline constexpr size_t kFormatWord = 1;
inline constexpr size_t kControllerType = 7;
inline constexpr size_t kBroadcastFlag = 10;
inline constexpr size_t kSequence = 11;
inline constexpr size_t kBodyLength = 23;
inline constexpr size_t kCrc = 25;
inline constexpr size_t kHeaderCheck = 27;
inline constexpr size_t kGroup = 28;
inline constexpr size_t kCode = 29;
inline constexpr size_t kPayloadLength = 30;
inline constexpr size_t kPayload = 32;
inline constexpr size_t kOverhead = 33;  // frame length = payload + 33
// In a reply: the reason of a refusal, and the length and data of an answer.
inline constexpr size_t kReason = 32;
inline constexpr size_t kDataLength = 34;
inline constexpr size_t kData = 36;
}  // namespace short_frame

namespace long_frame {
inline constexpr size_t kBodyLength = 23;
inline constexpr size_t kCrc = 27;
inline constexpr size_t kHeaderCheck = 31;
inline constexpr size_t kGroup = 32;
inline constexpr size_t kCode = 33;
inline constexpr size_t kPayloadLength = 34;
inline constexpr size_t kPayload = 38;
inline constexpr size_t kOverhead = 39;
// Cards put the reason of a long refusal here, inside the payload length field.
inline constexpr size_t kReason = 36;
inline constexpr uint8_t kGroupDynamic = 0x82;
}  // namespace long_frame

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_FRAME_LAYOUT_H_
