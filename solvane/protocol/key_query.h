// Reading a card's settings and state by name (3/16).
#ifndef SOLVANE_PROTOCOL_KEY_QUERY_H_
#define SOLVANE_PROTOCOL_KEY_QUERY_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "solvane/protocol/exchange.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::protocol {

inline constexpr uint8_t kKeyQueryGroup = 3;
inline constexpr uint8_t kKeyQueryCode = 16;
inline constexpr size_t kKeyNameField = 64;
// A text value is at most this many characters; the buffer holds one more for the terminator.
inline constexpr size_t kKeyTextMax = 127;
inline constexpr size_t kKeyTextBufferSize = kKeyTextMax + 1;

// The value of an integer key. 263 when the card holds text under that name, and then
// `*value` is untouched; any failure of the exchange is returned as it stands. A name longer
// than the 64-byte field is 272. An answer longer than a type byte and 128 bytes of value is
// 262, and nothing is written.
Result ReadKeyInt(std::string_view name, CLedPacket& peer, int32_t* value);
// The value of a text key, NUL-terminated, into `text` (at least 128 bytes, or 272). Never
// writes more than 127 characters and the terminator: a longer answer is 262 with `text`
// untouched, as is an integer key (263).
Result ReadKeyText(std::string_view name, CLedPacket& peer, std::span<char> text);

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_KEY_QUERY_H_
