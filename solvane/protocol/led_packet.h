// The frame codec every transport shares: builds, escapes, unescapes and checks frames.
#ifndef SOLVANE_PROTOCOL_LED_PACKET_H_
#define SOLVANE_PROTOCOL_LED_PACKET_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/peer.h"

namespace solvane::protocol {

// Which check a received frame failed. The exchange layer treats every fault as no reply.
enum class FrameFault {
  kNone,
  kTooShort,          // shorter than the frame header
  kTooLarge,          // the decoded frame does not fit the caller's buffer
  kHeaderCheck,       // the exclusive-or over the header is off
  kCrc,               // the body checksum is off
  kLengthBeyondData,  // the body length runs past the decoded frame
  kLengthTooSmall,    // a long frame's body length is below its fixed part
  kLoneEscape,        // an escape byte with nothing to escape just before the end flag
};

const char* FrameFaultName(FrameFault fault);

// A transport plus the header template it writes into every frame. The template starts at
// fixed values; only the controller type (and in server mode header byte 15) changes later.
// One thread at a time drives a peer; frames from several peers may be built concurrently.
class CLedPacket : public CPeer {
 public:
  static constexpr uint16_t kUnknownControllerType = 0xFFFE;

  // Escapes bytes 1 to n-2; the first and last go unchanged. False when `out` is too small.
  virtual bool Escape(std::span<const uint8_t> raw, std::span<uint8_t> out,
                      uint32_t* escaped_length);
  // Reverses Escape; the last byte written is always the end flag. An escape byte followed by
  // anything else is copied unchanged. `lone_escape_at_end` (may be null) tells whether the
  // byte before the end flag was such an escape byte.
  virtual bool Unescape(std::span<const uint8_t> frame, std::span<uint8_t> out,
                        uint32_t* raw_length, bool* lone_escape_at_end = nullptr);
  // Builds and escapes a short frame. False, with nothing sent, when the payload does not fit
  // the 16-bit length or the escaped frame would not fit `out`.
  virtual bool PackFrame(uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                         std::span<uint8_t> out, uint32_t* escaped_length);
  virtual FrameFault UnpackFrame(std::span<const uint8_t> frame, std::span<uint8_t> out,
                                 uint32_t* raw_length);
  // The long variant: 32-bit lengths and a CRC-32. `out` needs 2 x payload + 60 bytes.
  virtual bool PackLongFrame(uint8_t group, uint8_t code, std::span<const uint8_t> payload,
                             std::span<uint8_t> out, uint32_t* escaped_length);
  virtual FrameFault UnpackLongFrame(std::span<const uint8_t> frame, std::span<uint8_t> out,
                                     uint32_t* raw_length);
  // The same frame as PackLongFrame over the pieces joined, handed to Send a slice at a time
  // as it is escaped, so a payload of any size is never copied whole. False when the payload
  // does not fit the 32-bit length or a send fails.
  bool SendLongFrame(uint8_t group, uint8_t code,
                     std::span<const std::span<const uint8_t>> pieces);

  // A server-mode session learns these from the card's first heartbeat, on the receiving
  // thread, while a command may be building frames: hence atomics.
  uint16_t controller_type() const { return controller_type_.load(std::memory_order_relaxed); }
  void set_controller_type(uint16_t type) {
    controller_type_.store(type, std::memory_order_relaxed);
  }
  uint8_t header_byte15() const { return header_byte15_.load(std::memory_order_relaxed); }
  void set_header_byte15(uint8_t value) { header_byte15_.store(value, std::memory_order_relaxed); }

 private:
  // Offsets 0 to 22, common to both variants.
  void WriteHeader(uint8_t* frame, uint16_t format_word) const;
  // A long frame up to its payload, checksum and header check included, for a payload of
  // `length` bytes made of `pieces`.
  std::array<uint8_t, long_frame::kPayload> LongFrameHead(
      uint8_t group, uint8_t code, std::span<const std::span<const uint8_t>> pieces,
      uint64_t length) const;
  // The checks both variants share: unescaping and the exclusive-or over the header that
  // ends at `header_check`.
  FrameFault UnescapeHeader(std::span<const uint8_t> frame, std::span<uint8_t> out,
                            uint32_t* raw_length, size_t header_check);

  uint16_t format_word_ = 0;
  uint16_t header_word34_ = 0;
  uint8_t header_byte5_ = 0x05;
  uint8_t header_byte6_ = 0x02;
  std::atomic<uint8_t> header_byte15_{0x96};
  std::array<uint8_t, 6> header_bytes17_ = {};
  std::atomic<uint16_t> controller_type_{kUnknownControllerType};
};

// The output size that always holds a long frame with this payload, escaped.
inline uint64_t LongFrameBufferSize(uint64_t payload_length) { return 2 * payload_length + 60; }

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_LED_PACKET_H_
