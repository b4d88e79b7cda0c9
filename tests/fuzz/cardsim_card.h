// The virtual card the cardsim targets play: the state of tools/demo/card.json, with its
// storages under the process's private directory.
#ifndef SOLVANE_TESTS_FUZZ_CARDSIM_CARD_H_
#define SOLVANE_TESTS_FUZZ_CARDSIM_CARD_H_

#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/cardsim/handlers.h"

namespace solvane::fuzz {

// Builds a new state on each call, so changes made to it by one input do not reach the next. Files
// under ftp_root are outside that: a target that stores some must remove them itself.
inline cardsim::CardState DemoCardState() {
  cardsim::CardState state;
  // The same 16 bytes appear as hex text under ControllerID below; change both together.
  state.identifier = {0x5a, 0x0e, 0x11, 0xed, 0x00, 0xc0, 0xff, 0xee,
                      0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const std::string name = "Lobby";
  // Overwrites the front of the name without growing it, so the field must already have room.
  std::copy(name.begin(), name.end(), state.name.begin());
  // 0x0358 is 856, the number under the ControllerType key.
  state.controller_type = 0x0358;
  state.address = {{127, 0, 0, 2}};
  state.keys = {{"Client_mode", int32_t{0}},
                {"ConnectMode", int32_t{1}},
                {"SubNetMask", std::string("255.0.0.0")},
                {"GateWay", std::string("127.0.0.1")},
                {"ControllerID", std::string("5a0e11ed00c0ffee0123456789abcdef")},
                {"ControllerType", int32_t{856}},
                {"ScreenWidth", int32_t{256}},
                {"ScreenHeight", int32_t{128}},
                {"FirmwareVersion", std::string("7.1.0")},
                {"BrightnessAdjMode", int32_t{0}},
                {"Volume", int32_t{5}},
                {"OnOffStatus", int32_t{1}},
                {"work_path_at", std::string("sd")}};
  // Named as in work_path_at.
  state.storages = {{"sd", 268435456, 201326592, 1048576}};
  state.ftp_root = (PrivateDir::Get() / "card").string();
  return state;
}

}  // namespace solvane::fuzz

#endif  // SOLVANE_TESTS_FUZZ_CARDSIM_CARD_H_
