/*
 * Recognises a heartbeat among received frames and copies out its fields. ReadHeartbeat turns away
 * long frames before unescaping, checks group and code on the unescaped bytes, then takes each
 * optional field only if the frame is long enough to hold it.
 */
#include "solvane/server/heartbeat.h"

#include <algorithm>
#include <vector>

#include "solvane/protocol/frame_layout.h"
#include "solvane/util/bytes.h"

namespace solvane::server {

namespace {

namespace f = protocol::short_frame;

// Offsets into the payload.
constexpr size_t kKind = 2;
// The three fields lie back to back: values fill payload bytes 24 to 35, the identifier 36 to 51
// and the name 52 to 67.
constexpr size_t kValues = 24;
constexpr size_t kIdentifier = 36;
constexpr size_t kName = 52;

template <size_t N>
std::optional<std::array<uint8_t, N>> FieldAt(const std::vector<uint8_t>& raw, size_t length,
                                              size_t at) {
  // Checked against the unescaped length, not raw.size(): raw is as long as the escaped frame, and
  // its tail is not frame content.
  if (at + N > length) return std::nullopt;
  std::array<uint8_t, N> field;
  std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), N, field.begin());
  return field;
}

}  // namespace

std::optional<Heartbeat> ReadHeartbeat(protocol::CLedPacket& codec,
                                       std::span<const uint8_t> frame) {
  if (frame.size() < 3 || util::GetLe16(frame.data() + f::kFormatWord) == 1) return std::nullopt;
  std::vector<uint8_t> raw(frame.size());
  uint32_t length = 0;
  if (!codec.Unescape(frame, raw, &length)) return std::nullopt;
  if (length <= f::kCode || raw[f::kGroup] != kHeartbeatGroup || raw[f::kCode] != kHeartbeatCode) {
    return std::nullopt;
  }
  Heartbeat beat;
  beat.controller_type = util::GetLe16(raw.data() + f::kControllerType);
  beat.header_byte15 = raw[15];
  const size_t payload = f::kPayload;
  if (payload + kKind + 2 <= length) beat.kind = util::GetLe16(raw.data() + payload + kKind);
  if (payload + kValues + 12 <= length) {
    std::array<uint32_t, 3> values;
    for (size_t i = 0; i < 3; ++i)
      values[i] = util::GetLe32(raw.data() + payload + kValues + 4 * i);
    beat.values = values;
  }
  // A kind 48 frame of exactly 101 unescaped bytes carries a name; at 100 or 102 it yields only
  // the identifier. An absent kind equals neither constant, so both fields stay absent.
  const bool named = beat.kind == kHeartbeatKindNamed ||
                     (beat.kind == kHeartbeatKindShort && length == kNamedHeartbeatLength);
  if (beat.kind == kHeartbeatKindNamed || beat.kind == kHeartbeatKindShort) {
    beat.identifier = FieldAt<16>(raw, length, payload + kIdentifier);
    if (named) beat.name = FieldAt<16>(raw, length, payload + kName);
  }
  return beat;
}

}  // namespace solvane::server
