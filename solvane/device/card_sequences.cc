/*
 * Runs command sequences over a peer that is already logged in. RestartCard exchanges its frame
 * and reads the reply itself, then blocks until the restart wait is over. SetScreenSizeSequence
 * sends the stop commands, the size and the brightness in turn, returns the first failure among
 * them, and picks its last step from the controller type, which can be RestartCard. The only state
 * kept between calls is that wait time.
 */
#include "solvane/device/card_sequences.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "solvane.h"

#include "solvane/device/control_payloads.h"
#include "solvane/device/screen_limits.h"
#include "solvane/platform/process.h"
#include "solvane/platform/tick.h"
#include "solvane/platform/trace.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"

namespace solvane::device {

using protocol::ExecuteCommand;

namespace {
// Milliseconds. Atomic, so one thread can change it while another is in RestartCard; the value is
// read once, when the sleep starts.
std::atomic<uint32_t> restart_wait_ms{13000};

const uint8_t kOff[] = {0};
const uint8_t kOn[] = {1};
}  // namespace

void SetRestartWaitMillis(uint32_t millis) { restart_wait_ms = millis; }

Result SendClock(protocol::CLedPacket& peer) {
  return ExecuteCommand(peer, 3, 2, ClockPayload(platform::LocalTimeNow()));
}

Result RestartCard(protocol::CLedPacket& peer, uint8_t argument) {
  namespace f = protocol::short_frame;
  uint8_t decoded[protocol::kAckDecodeSize];
  uint32_t n = 0;
  const uint8_t payload[] = {argument};
  // A reply must reach past the code byte before the switch below may look at it. With n at 0
  // there was nothing to decode, and the cause noted by the exchange is left in place.
  if (!protocol::ExchangeFrame(peer, 5, 4, payload, protocol::kCommandTimeoutSeconds, decoded,
                               &n) ||
      n <= f::kCode) {
    return n == 0 ? RESULT_NO_REPLY  // the exchange said why
                  : sdk::Fail(RESULT_NO_REPLY, "the reply to 5/4 restart is cut short");
  }
  switch (decoded[f::kCode]) {
    case protocol::kReplyAck:
      platform::Trace("solvane: <- " + peer.Describe() + " 5/4 restart: acknowledged");
      // Blocks the calling thread for the whole wait, so the caller sees success only after the
      // card has had its time to start again.
      platform::SleepMillis(restart_wait_ms);
      return RESULT_OK;
    case protocol::kReplyNak: {
      // The reason takes two bytes; without this check a short refusal would be read from bytes
      // the reply never filled.
      if (n < f::kReason + 2) {
        return sdk::Fail(RESULT_NO_REPLY, "the reply to 5/4 restart is cut short");
      }
      // A refusal never reads as success, even without a reason.
      const uint16_t reason = util::GetLe16(decoded + f::kReason);
      if (reason == 0) return sdk::Fail(RESULT_REFUSED, peer.Describe() + " refused 5/4 restart");
      return sdk::Fail(reason,
                       peer.Describe() + " refused 5/4 restart: reason " + std::to_string(reason));
    }
    default:
      return sdk::Fail(RESULT_UNEXPECTED_REPLY,
                       peer.Describe() + " answered 5/4 restart with an unexpected reply");
  }
}

// Nothing is undone on failure: when the size is refused, the three stop commands have already
// gone out and playback is not resumed here.
Result SetScreenSizeSequence(protocol::CLedPacket& peer, int16_t width, int16_t height) {
  if (Result r = ExecuteCommand(peer, 10, 1, kOff); r != RESULT_OK) return r;
  if (Result r = ExecuteCommand(peer, 129, 17, {}); r != RESULT_OK) return r;
  if (Result r = ExecuteCommand(peer, 128, 3, {}); r != RESULT_OK) return r;
  const uint16_t type = peer.controller_type();
  uint16_t effective_width = 0;
  uint16_t effective_height = 0;
  // The signed values are checked before the casts below, so -1 is judged as -1 and not as 65535.
  if (!EffectiveScreenSize(type, width, height, &effective_width, &effective_height)) {
    return sdk::Fail(RESULT_BAD_SCREEN_SIZE, ScreenSizeRefusal(type, width, height));
  }
  const auto size = ScreenSizePayload(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                      effective_width, effective_height);
  if (Result r = ExecuteCommand(peer, 3, 21, size); r != RESULT_OK) return r;
  uint8_t full[96];
  // Fills 48 pairs of 0xFF, 0x00; read low byte first, each pair is 255.
  for (int i = 0; i < 96; i += 2) {
    full[i] = 0xFF;
    full[i + 1] = 0x00;
  }
  if (Result r = ExecuteCommand(peer, 3, 5, BrightnessPayload(0, full)); r != RESULT_OK) return r;
  const uint8_t refresh[] = {0x00, 0x04, 0x00};
  if (Result r = ExecuteCommand(peer, 11, 3, refresh); r != RESULT_OK) return r;
  switch (FinishFor(type)) {
    case ScreenFinish::kResumePlayback: {
      const uint8_t zeros[2] = {0, 0};
      // Only the result of 11/7 counts. The three commands after it are the counterparts of the
      // stop commands at the top, in the same order, and their results are dropped.
      Result r = ExecuteCommand(peer, 11, 7, zeros);
      if (r == RESULT_OK) {
        ExecuteCommand(peer, 10, 1, kOn);
        ExecuteCommand(peer, 129, 16, {});
        ExecuteCommand(peer, 128, 4, {});
      }
      return r;
    }
    case ScreenFinish::kRestart:
      return RestartCard(peer, 1);
    case ScreenFinish::kNone:
      break;
  }
  // Six characters and the NUL fit in 8 bytes for any 16-bit type: 340 prints as 0x0154.
  char model[8];
  std::snprintf(model, sizeof model, "0x%04X", type);
  return sdk::Fail(RESULT_REFUSED,
                   std::string("the screen size of controller type ") + model + " cannot be set");
}

}  // namespace solvane::device
