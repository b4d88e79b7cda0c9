// Plays a card whose replies come from the input, for every reader of a card's answers: the
// acknowledgement and query decoding of the exchanges, the key readers, the device getters
// and the other commands that read an answer's payload.
//
// Input: one byte choosing the operation, one choosing the peer's kind, then the replies
// (ScriptedReply records), handed out one per request.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "solvane.h"

#include "solvane/delivery/card_steps.h"
#include "solvane/device/card_sequences.h"
#include "solvane/device/device_queries.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/key_query.h"
#include "solvane/protocol/login.h"
#include "solvane/server/task_commands.h"
#include "tests/fuzz/scripted_card.h"

namespace {

using solvane::fuzz::Check;
namespace device = solvane::device;
namespace protocol = solvane::protocol;

// A text output of 128 bytes, with a guard after it that no reader may touch.
struct TextOut {
  char text[device::kTextOutputSize];
  char guard[16];
  TextOut() {
    std::memset(text, 0x7E, sizeof text);
    std::memset(guard, 0x7E, sizeof guard);
  }
  void CheckGuard() const {
    for (char c : guard) Check(c == 0x7E, "a text output written past its 128 bytes");
  }
  void CheckText(int32_t result) const {
    CheckGuard();
    if (result == RESULT_OK) Check(memchr(text, 0, sizeof text) != nullptr, "terminated text");
  }
};

int32_t Run(uint8_t operation, protocol::CLedPacket& card) {
  switch (operation % 16) {
    case 0:
      return protocol::ExecuteCommand(card, 3, 17, {});
    case 1: {
      uint8_t data[16];
      uint32_t n = 0;
      const int32_t r = protocol::ExecuteQuery(card, 3, 16, {}, data, &n);
      if (r == RESULT_OK) Check(n <= sizeof data, "a query answer inside its buffer");
      return r;
    }
    case 2: {
      const uint8_t payload[] = {1, 2};
      return protocol::ExecuteLongCommand(card, 0, payload);
    }
    case 3: {
      int32_t value = 0;
      return protocol::ReadKeyInt("Volume", card, &value);
    }
    case 4: {
      TextOut out;
      const int32_t r = protocol::ReadKeyText(
          "FirmwareVersion", card, std::span<char>(out.text, protocol::kKeyTextBufferSize));
      out.CheckText(r);
      return r;
    }
    case 5: {
      uint8_t mode = 0;
      uint16_t port = 0;
      TextOut address;
      const int32_t r = device::ReadModeInfo(card, &mode, address.text, &port);
      address.CheckGuard();
      return r;
    }
    case 6: {
      uint16_t port = 0;
      TextOut address;
      const int32_t r = device::ReadServerAddress(card, address.text, &port);
      address.CheckGuard();
      return r;
    }
    case 7: {
      uint8_t id[16];
      uint8_t mode = 0;
      TextOut ip, mask, gateway;
      const int32_t r = device::ReadNetInfo(card, id, ip.text, mask.text, gateway.text, &mode);
      ip.CheckGuard();
      mask.CheckGuard();
      gateway.CheckGuard();
      return r;
    }
    case 8: {
      uint16_t type = 0, width = 0, height = 0;
      return device::ReadScreenInfo(card, &type, &width, &height);
    }
    case 9: {
      TextOut time, version;
      const int32_t r = device::ReadFirmwareInfo(card, time.text, version.text);
      time.CheckGuard();
      version.CheckGuard();
      return r;
    }
    case 10: {
      uint8_t mode = 0;
      std::array<uint8_t, 48 + 16> values{};
      const int32_t r = device::ReadBrightness(card, &mode, values.data());
      for (size_t i = 48; i < values.size(); ++i) Check(values[i] == 0, "48 brightness values");
      return r;
    }
    case 11: {
      uint8_t volume = 0, state = 0;
      if (const int32_t r = device::ReadVolume(card, &volume); r != RESULT_OK) return r;
      return device::ReadOnOff(card, &state);
    }
    case 12:
      return device::RestartCard(card, 1);
    case 13:
      card.set_controller_type(0x0158);  // a model that takes the new size without a restart
      return device::SetScreenSizeSequence(card, 256, 128);
    case 14: {
      int32_t percent = -1;
      const int32_t r = solvane::server::QueryTaskProgress(card, 7, &percent);
      if (r == RESULT_OK) Check(percent >= 0 && percent <= 255, "a percent from one byte");
      return r;
    }
    default: {
      std::string storage;
      const int32_t r = solvane::delivery::ReadStorageKey(card, &storage);
      if (r == RESULT_OK) Check(storage.size() <= protocol::kKeyTextMax, "a storage name");
      if (r == RESULT_OK) return r;
      return protocol::Login(card);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    device::SetRestartWaitMillis(0);  // a restart's wait for the card to come back
    return true;
  }();
  (void)once;
  solvane::fuzz::Reader in(data, size);
  const uint8_t operation = in.Byte();
  const auto kind =
      in.Byte() % 2 == 0 ? protocol::PeerKind::kClient : protocol::PeerKind::kServerSession;
  solvane::fuzz::ScriptedCard card(kind, solvane::fuzz::ReadReplies(in));
  (void)Run(operation, card);
  return 0;
}
