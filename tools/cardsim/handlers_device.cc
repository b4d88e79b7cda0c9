// The device controls: clock, screen power, brightness, volume, screen size, playback,
// program lock and the connection mode. The card keeps its state in its key table, so that a
// host reads back what it set the way it reads any setting.
#include <cstdio>
#include <cstring>
#include <string>

#include "solvane/util/bytes.h"
#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

namespace {

// Each handler here turns a request payload with little-endian fields into named entries of the
// card's key table and acknowledges it; nothing here acts on a real clock or screen. Handlers that
// read the payload first compare its length with one exact size, so a refused request changes no
// key and the fixed offsets stay inside the buffer. The stored numbers are not range-checked. The
// registrations at the end tie each function to its pair of command numbers, all of them after
// login.
uint16_t Le16(const Bytes& p, size_t at) { return util::GetLe16(&p[at]); }

// A malformed request is refused with the reason an unknown command gets.
Reply Malformed(const CardState& state) { return Reply::Refuse(state.unknown_command_reason); }

Reply SetClock(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() != 8) return Malformed(state);
  char text[32];
  // The year is two bytes, low byte first: E8 07 01 02 03 04 05 gives "2024-01-02 03:04:05". Even
  // with out-of-range bytes the text is at most 25 characters, so it fits the buffer.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", Le16(p, 0), p[2], p[3], p[4],
                p[5], p[6]);
  state.keys["Clock"] = std::string(text);
  state.keys["ClockWeekday"] = int32_t{p[7]};
  return Reply::Ack();
}

Reply SetScreenPower(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 1) return Malformed(state);
  state.keys["OnOffStatus"] = int32_t{request.payload[0]};
  return Reply::Ack();
}

// The table is 48 pairs: a half hour's brightness and a zero byte.
Reply SetBrightness(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  // 97 is the mode byte plus 48 pairs of two bytes. The brightness of half hour i is at 1 + 2 * i,
  // so the last one is at 95 and its zero byte at 96.
  if (p.size() != 97) return Malformed(state);
  state.keys["BrightnessAdjMode"] = int32_t{p[0]};
  // The current brightness is taken from the table's first half hour, whatever "Clock" holds.
  state.keys["CurrentBrigtness"] = int32_t{p[1]};
  for (int i = 0; i < 48; ++i)
    state.keys["HalfHourValue" + std::to_string(i)] = int32_t{p[1 + 2 * i]};
  std::string table;
  for (size_t i = 1; i < p.size(); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", p[i]);
    table += hex;
  }
  // The 96 table bytes make 192 hex digits, so the cut keeps 63 whole bytes, which reach half hour
  // 31, and one digit more. The later half hours can be read only from their HalfHourValue keys.
  state.keys["BrightnessTable"] = table.substr(0, 127);  // a text value holds 127 characters
  return Reply::Ack();
}

Reply SetVolume(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 1) return Malformed(state);
  state.keys["Volume"] = int32_t{request.payload[0]};
  return Reply::Ack();
}

Reply SetScreenSize(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() != 8) return Malformed(state);
  // RedrawScreen sizes its blank screen from ScreenWidth and ScreenHeight while no program picture
  // exists. Setting them does not itself redraw.
  state.keys["ScreenWidth"] = int32_t{Le16(p, 0)};
  state.keys["ScreenHeight"] = int32_t{Le16(p, 2)};
  state.keys["EffectiveWidth"] = int32_t{Le16(p, 4)};
  state.keys["EffectiveHeight"] = int32_t{Le16(p, 6)};
  return Reply::Ack();
}

Reply StopPlayback(CardState& state, Session&, const Request&) {
  // LoadList and ResumePlayback set this same key to 1.
  state.keys["Playing"] = int32_t{0};
  return Reply::Ack();
}

Reply ResumePlayback(CardState& state, Session&, const Request&) {
  state.keys["Playing"] = int32_t{1};
  return Reply::Ack();
}

Reply Acknowledge(CardState&, Session&, const Request&) { return Reply::Ack(); }

Reply Restart(CardState& state, Session&, const Request& request) {
  if (request.payload.size() != 1) return Malformed(state);
  auto it = state.keys.find("Restarts");
  // The first restart finds no key and counts from 0, so it stores 1. The payload byte is required
  // but not read.
  const int32_t before = it == state.keys.end() ? 0 : std::get<int32_t>(it->second);
  state.keys["Restarts"] = before + 1;
  return Reply::Ack();
}

Reply LockProgram(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() != 6) return Malformed(state);
  state.keys["ProgramLocked"] = int32_t{1};
  state.keys["ProgramLockFlag"] = int32_t{p[0]};
  // Bytes 1 to 3 are not read. Unlocking clears only ProgramLocked, so the flag and value of the
  // last lock stay readable.
  state.keys["ProgramLockValue"] = int32_t{Le16(p, 4)};
  return Reply::Ack();
}

Reply UnlockProgram(CardState& state, Session&, const Request&) {
  state.keys["ProgramLocked"] = int32_t{0};
  return Reply::Ack();
}

Reply SetConnectionMode(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() != 29) return Malformed(state);
  state.keys["Client_mode"] = int32_t{p[0]};
  platform::Ipv4 server;
  // The address bytes are copied in the order they arrive, unlike the port and heartbeat, which
  // are read low byte first.
  std::memcpy(server.bytes, &p[1], 4);
  state.keys["ServerIPAddress"] = platform::FormatIpv4(server);
  state.keys["ServerPort"] = int32_t{Le16(p, 5)};
  state.keys["HeartbeatSeconds"] = int32_t{Le16(p, 15)};
  return Reply::Ack();
}

}  // namespace

CARDSIM_HANDLER(3, 2, Access::kAfterLogin, SetClock);
CARDSIM_HANDLER(3, 4, Access::kAfterLogin, SetScreenPower);
CARDSIM_HANDLER(3, 5, Access::kAfterLogin, SetBrightness);
CARDSIM_HANDLER(3, 17, Access::kAfterLogin, SetVolume);
CARDSIM_HANDLER(3, 21, Access::kAfterLogin, SetScreenSize);
CARDSIM_HANDLER(128, 3, Access::kAfterLogin, StopPlayback);
CARDSIM_HANDLER(128, 4, Access::kAfterLogin, ResumePlayback);
CARDSIM_HANDLER(128, 7, Access::kAfterLogin, LockProgram);
CARDSIM_HANDLER(128, 8, Access::kAfterLogin, UnlockProgram);
CARDSIM_HANDLER(2, 4, Access::kAfterLogin, SetConnectionMode);
CARDSIM_HANDLER(5, 4, Access::kAfterLogin, Restart);
// Steps of the screen-size and playback sequences with no state of their own.
CARDSIM_HANDLER(10, 1, Access::kAfterLogin, Acknowledge);
CARDSIM_HANDLER(11, 3, Access::kAfterLogin, Acknowledge);
CARDSIM_HANDLER(11, 6, Access::kAfterLogin, Acknowledge);
CARDSIM_HANDLER(11, 7, Access::kAfterLogin, Acknowledge);
CARDSIM_HANDLER(129, 16, Access::kAfterLogin, Acknowledge);
CARDSIM_HANDLER(129, 17, Access::kAfterLogin, Acknowledge);

}  // namespace solvane::cardsim
