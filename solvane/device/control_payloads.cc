/*
 * Builds fixed-size command payloads and sends nothing itself. The arrays start out zeroed and
 * only the fields in use are stored, so every other position goes out as 0; 16-bit fields are
 * written low byte first.
 */
#include "solvane/device/control_payloads.h"

#include <cstring>

#include "solvane/util/bytes.h"

namespace solvane::device {

namespace {
// The heartbeat interval, in seconds, a card in server mode is told to keep.
constexpr uint16_t kHeartbeatSeconds = 20;
}  // namespace

// std::tm counts years from 1900 and months from 0: year 124 is sent as 2024 (bytes E8 07) and
// month 2 as 3. The weekday is passed on as it is, with Sunday as 0.
std::array<uint8_t, 8> ClockPayload(const std::tm& local) {
  std::array<uint8_t, 8> p{};
  util::PutLe16(p.data(), static_cast<uint16_t>(local.tm_year + 1900));
  p[2] = static_cast<uint8_t>(local.tm_mon + 1);
  p[3] = static_cast<uint8_t>(local.tm_mday);
  p[4] = static_cast<uint8_t>(local.tm_hour);
  p[5] = static_cast<uint8_t>(local.tm_min);
  p[6] = static_cast<uint8_t>(local.tm_sec);
  p[7] = static_cast<uint8_t>(local.tm_wday);
  return p;
}

std::array<uint8_t, 29> DirectModePayload() { return {}; }

// The leading 1 marks server mode; direct mode has 0 there. Bytes 7 to 14 and 17 to 28 stay 0.
std::array<uint8_t, 29> ServerModePayload(const platform::Ipv4& server, uint16_t port) {
  std::array<uint8_t, 29> p{};
  p[0] = 1;
  std::memcpy(&p[1], server.bytes, 4);
  util::PutLe16(&p[5], port);
  util::PutLe16(&p[15], kHeartbeatSeconds);
  return p;
}

// table96 must point to 96 readable bytes, since all of them are copied.
std::array<uint8_t, 97> BrightnessPayload(uint8_t mode, const uint8_t* table96) {
  std::array<uint8_t, 97> p{};
  p[0] = mode;
  std::memcpy(&p[1], table96, 96);
  return p;
}

std::array<uint8_t, 6> ProgramLockPayload(uint8_t flag, uint16_t value) {
  std::array<uint8_t, 6> p{};
  p[0] = flag;
  p[1] = 2;
  util::PutLe16(&p[4], value);
  return p;
}

std::array<uint8_t, 8> ScreenSizePayload(uint16_t width, uint16_t height, uint16_t effective_width,
                                         uint16_t effective_height) {
  std::array<uint8_t, 8> p{};
  util::PutLe16(&p[0], width);
  util::PutLe16(&p[2], height);
  util::PutLe16(&p[4], effective_width);
  util::PutLe16(&p[6], effective_height);
  return p;
}

}  // namespace solvane::device
