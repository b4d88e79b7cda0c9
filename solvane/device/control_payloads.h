// The payloads of the device control commands, byte for byte.
#ifndef SOLVANE_DEVICE_CONTROL_PAYLOADS_H_
#define SOLVANE_DEVICE_CONTROL_PAYLOADS_H_

#include <array>
#include <cstdint>
#include <ctime>

#include "solvane/platform/socket.h"

namespace solvane::device {

// 3/2: the clock from a broken-down local time.
std::array<uint8_t, 8> ClockPayload(const std::tm& local);

// 2/4: direct mode (all zero) or server mode with the server's address and port, and the
// heartbeat interval the server assumes.
std::array<uint8_t, 29> DirectModePayload();
std::array<uint8_t, 29> ServerModePayload(const platform::Ipv4& server, uint16_t port);

// 3/5: the mode and 96 bytes of brightness table, passed through unchanged.
std::array<uint8_t, 97> BrightnessPayload(uint8_t mode, const uint8_t* table96);

// 128/7: the caller's flag byte and 16-bit value around the fixed bytes.
std::array<uint8_t, 6> ProgramLockPayload(uint8_t flag, uint16_t value);

// 3/21: requested and effective width and height.
std::array<uint8_t, 8> ScreenSizePayload(uint16_t width, uint16_t height, uint16_t effective_width,
                                         uint16_t effective_height);

}  // namespace solvane::device

#endif  // SOLVANE_DEVICE_CONTROL_PAYLOADS_H_
