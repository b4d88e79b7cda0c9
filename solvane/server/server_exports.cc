// The server-mode listener and command exports.
#include <algorithm>
#include <cstring>

#include "solvane.h"

#include "solvane/device/card_sequences.h"
#include "solvane/device/device_controls.h"
#include "solvane/device/device_queries.h"
#include "solvane/platform/socket.h"
#include "solvane/sdk/guarded.h"
#include "solvane/server/listener.h"

using solvane::sdk::Guarded;
using solvane::sdk::GuardedVoid;
using solvane::server::CardListing;
using solvane::server::CLedDevice;
using solvane::server::RunSessionCommand;
using solvane::server::SessionEnding;
namespace device = solvane::device;

namespace {

// The listings of the current listener: at most `capacity` written through `write`, the number
// of sessions returned.
template <class Write>
int32_t ListCards(int32_t capacity, Write write) {
  // Holding the listener keeps it allocated through the count and the copy. Without one the answer
  // is 0, the same as for a listener with no cards.
  auto listener = solvane::server::CurrentListener();
  if (!listener) return 0;
  // Room for what is there, not for what the host says it has.
  const size_t room =
      std::min(static_cast<size_t>(std::max(capacity, 0)), listener->session_count() + 64);
  // The 64 spare places allow for cards that connect between the count and the copy: 100 sessions
  // and a capacity of INT32_MAX give room for 164. A negative capacity gives none.
  std::vector<CardListing> listings(room);
  const size_t total = listener->CardList(listings.data(), listings.size());
  // CardList returns the number of sessions, which may exceed what it wrote, so the loop stops at
  // the smaller. With capacity 10 and 25 sessions, `write` runs 10 times and 25 is returned.
  for (size_t i = 0; i < std::min(total, listings.size()); ++i) write(i, listings[i]);
  return static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
}

void WriteEntry(CardListEntry* entries, size_t i, const CardListing& l) {
  // Sixteen bytes of each are copied as they are; no terminating zero is added after the name.
  std::memcpy(entries[i].card_id, l.identifier.data(), 16);
  std::memcpy(entries[i].card_name, l.name.data(), 16);
}

}  // namespace

extern "C" {

// ---- the listener ----------------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Server_Start(int32_t port) {
  return Guarded([&] { return solvane::server::StartListener(static_cast<uint16_t>(port)); });
}

SOLVANE_API void SOLVANE_CALL Server_Close(void) {
  GuardedVoid([] { solvane::server::CloseListener(); });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetCardList(CardListEntry* entries) {
  // The fallback is 0 and not an error code, because the return value is a count and a host would
  // read a code as that many cards.
  return Guarded(
      [&]() -> int32_t {
        if (entries == nullptr) return 0;
        // No capacity: the host promised room for every card, so the whole list is written.
        int32_t written = 0;
        // Entries are counted as they are written instead of using the returned total. If more
        // cards connect during the call than the spare places hold, that total would include
        // entries never filled.
        ListCards(INT32_MAX, [&](size_t i, const CardListing& l) {
          WriteEntry(entries, i, l);
          ++written;
        });
        return written;
      },
      0);
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetCardListEx(CardListEntry* entries, int32_t capacity) {
  return Guarded(
      [&]() -> int32_t {
        // Without an array the capacity becomes 0, so `write` does not run and the call just
        // returns the number of sessions. A host can size its array this way, then call again; the
        // number may have changed by then.
        if (entries == nullptr) capacity = 0;
        return ListCards(capacity,
                         [&](size_t i, const CardListing& l) { WriteEntry(entries, i, l); });
      },
      0);
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetCardDetails(ServerCardDetails* entries,
                                                       int32_t capacity) {
  return Guarded(
      [&]() -> int32_t {
        // Also turns a null array into a count, since the lambda below writes through `entries`.
        if (entries == nullptr) capacity = 0;
        return ListCards(capacity, [&](size_t i, const CardListing& l) {
          ServerCardDetails& d = entries[i];
          // Zeroed first so that no old host memory shows in padding or after a short address. It
          // also ends peer_ip: the copy below leaves the last byte alone, so the text stays
          // terminated even if it had to be cut.
          std::memset(&d, 0, sizeof d);
          std::memcpy(d.card_id, l.identifier.data(), 16);
          std::memcpy(d.card_name, l.name.data(), 16);
          const std::string peer = solvane::platform::FormatIpv4(l.peer_address);
          std::memcpy(d.peer_ip, peer.c_str(), std::min(peer.size(), sizeof d.peer_ip - 1));
          d.peer_port = l.peer_port;
          d.controller_type = l.controller_type;
          d.last_heard_ms_ago = l.last_heard_ms_ago;
          d.connected_since = l.connected_since;
          d.registered = l.registered ? 1 : 0;
        });
      },
      0);
}

// ---- queries ---------------------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Server_GetModeinfo(const uint8_t* card_id, char* server_address,
                                                    uint16_t* server_port) {
  return Guarded([&]() -> int32_t {
    // Tested before the card is looked up, so a bad call neither waits for a turn nor logs in. The
    // address buffer comes without a length; the host must provide enough room.
    if (server_address == nullptr || server_port == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) {
      return device::ReadServerAddress(s, server_address, server_port);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetNetinfo(const uint8_t* card_id, uint8_t* card_id_out,
                                                   char* card_ip, char* mask, char* gateway,
                                                   uint8_t* connect_mode) {
  return Guarded([&]() -> int32_t {
    // `card_id` selects the card and `card_id_out` receives an identifier. They may be the same
    // buffer, because RunSessionCommand copies the input before the query runs.
    if (card_id_out == nullptr || card_ip == nullptr || mask == nullptr || gateway == nullptr ||
        connect_mode == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) {
      return device::ReadNetInfo(s, card_id_out, card_ip, mask, gateway, connect_mode);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetScreeninfo(const uint8_t* card_id,
                                                      uint16_t* controller_type, uint16_t* width,
                                                      uint16_t* height) {
  return Guarded([&]() -> int32_t {
    // All three outputs are required, and a null one is reported ahead of a null identifier or a
    // card that is not connected.
    if (controller_type == nullptr || width == nullptr || height == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) {
      return device::ReadScreenInfo(s, controller_type, width, height);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetFirmwareinfo(const uint8_t* card_id, char* firmware_time,
                                                        char* firmware_version) {
  return Guarded([&]() -> int32_t {
    // Neither text buffer comes with a size, so nothing here can limit what is written to them.
    if (firmware_time == nullptr || firmware_version == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) {
      return device::ReadFirmwareInfo(s, firmware_time, firmware_version);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetBrightness(const uint8_t* card_id, uint8_t* mode,
                                                      uint8_t* values48) {
  return Guarded([&]() -> int32_t {
    // `values48` is passed on without a size; its room is the host's responsibility.
    if (mode == nullptr || values48 == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(
        card_id, [&](CLedDevice& s) { return device::ReadBrightness(s, mode, values48); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetVolume(const uint8_t* card_id, uint8_t* volume) {
  return Guarded([&]() -> int32_t {
    // RunSessionCommand checks `card_id` but knows nothing of what the lambda captures, so each
    // query tests its own outputs.
    if (volume == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) { return device::ReadVolume(s, volume); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetOnoff(const uint8_t* card_id, uint8_t* state) {
  return Guarded([&]() -> int32_t {
    // The pointer is used inside the lambda, on this same thread, so the host's variable needs to
    // live just until the call returns.
    if (state == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "an output pointer is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) { return device::ReadOnOff(s, state); });
  });
}

// ---- controls --------------------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Server_SetScreenSize(const uint8_t* card_id, int32_t width,
                                                      int32_t height) {
  // Success takes the session out of the listener and closes it without a logout, as the card
  // restarts. Until the card connects again, commands to it return RESULT_NO_CONNECTION. Both
  // sizes go on as 16-bit signed values, so callers keep them at 32767 or below.
  return Guarded([&] {
    return RunSessionCommand(
        card_id,
        [&](CLedDevice& s) {
          return device::SetScreenSizeSequence(s, static_cast<int16_t>(width),
                                               static_cast<int16_t>(height));
        },
        SessionEnding::kDropOnSuccess);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_StopPlay(const uint8_t* card_id) {
  // Uses the default ending, so the session stays in the table for the next command.
  return Guarded([&] {
    return RunSessionCommand(card_id, [](CLedDevice& s) { return device::StopPlay(s); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_SetVolume(const uint8_t* card_id, int32_t volume) {
  // Callers keep the volume within 0 to 255, since just the low 8 bits go on.
  return Guarded([&] {
    return RunSessionCommand(
        card_id, [&](CLedDevice& s) { return device::SetVolume(s, static_cast<uint8_t>(volume)); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_AdjustBrightness(const uint8_t* card_id, int32_t mode,
                                                         const uint8_t* table) {
  return Guarded([&]() -> int32_t {
    // The table is an input, read while the command runs, and has no length beside it. It must
    // stay valid and unchanged until the call returns, which may follow a long wait for the card's
    // turn.
    if (table == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "the brightness table is null");
    }
    return RunSessionCommand(card_id, [&](CLedDevice& s) {
      return device::AdjustBrightness(s, static_cast<uint8_t>(mode), table);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_TimeCorrect(const uint8_t* card_id) {
  // The host passes no time: SendClock is given just the session.
  return Guarded([&] {
    return RunSessionCommand(card_id, [](CLedDevice& s) { return device::SendClock(s); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_OpenScreen(const uint8_t* card_id) {
  // Opening and closing are one command with opposite flags, so a change in SetScreenPower affects
  // both exports.
  return Guarded([&] {
    return RunSessionCommand(card_id,
                             [](CLedDevice& s) { return device::SetScreenPower(s, true); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_CloseScreen(const uint8_t* card_id) {
  // The session is logged out but kept, so Server_OpenScreen can follow on the same connection.
  return Guarded([&] {
    return RunSessionCommand(card_id,
                             [](CLedDevice& s) { return device::SetScreenPower(s, false); });
  });
}

}  // extern "C"
