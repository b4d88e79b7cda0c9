/*
 * Turns each control call into one or two commands on a logged-in peer and keeps nothing between
 * calls. Payload layouts come from the payload builders, and the restart after a mode change from
 * RestartCard.
 */
#include "solvane/device/device_controls.h"

#include "solvane.h"

#include "solvane/device/card_sequences.h"
#include "solvane/device/control_payloads.h"

namespace solvane::device {

using protocol::ExecuteCommand;

// The 128/3 command goes out even when the pause fails, so a refused pause cannot keep the card
// playing.
Result StopPlay(CLedPacket& peer) {
  const uint8_t pause[] = {1, 0, 0};
  (void)ExecuteCommand(peer, 11, 6, pause);
  return ExecuteCommand(peer, 128, 3, {});
}

Result SetVolume(CLedPacket& peer, uint8_t volume) {
  const uint8_t payload[] = {volume};
  return ExecuteCommand(peer, 3, 17, payload);
}

Result AdjustBrightness(CLedPacket& peer, uint8_t mode, const uint8_t* table96) {
  return ExecuteCommand(peer, 3, 5, BrightnessPayload(mode, table96));
}

Result SetScreenPower(CLedPacket& peer, bool on) {
  const uint8_t payload[] = {static_cast<uint8_t>(on ? 1 : 0)};
  return ExecuteCommand(peer, 3, 4, payload);
}

Result LockProgram(CLedPacket& peer, uint16_t value, uint8_t flag) {
  return ExecuteCommand(peer, 128, 7, ProgramLockPayload(flag, value));
}

Result UnlockProgram(CLedPacket& peer) { return ExecuteCommand(peer, 128, 8, {}); }

Result SetConnectionMode(CLedPacket& peer, const platform::Ipv4* server, uint16_t port,
                         bool* restarted) {
  *restarted = false;
  const auto payload = server != nullptr ? ServerModePayload(*server, port) : DirectModePayload();
  // A mode the card did not accept must not lead to a restart; `restarted` is still false on this
  // path.
  if (Result r = ExecuteCommand(peer, 2, 4, payload); r != RESULT_OK) return r;
  // On success this returns only after the restart wait. A missing or refused acknowledgement
  // leaves `restarted` false, though the new mode was already accepted.
  Result r = RestartCard(peer, 0);
  *restarted = r == RESULT_OK;
  return r;
}

}  // namespace solvane::device
