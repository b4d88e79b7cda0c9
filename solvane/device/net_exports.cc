// The direct-mode discovery, query and control exports.
#include <algorithm>
#include <cstring>
#include <string>

#include "solvane.h"

#include "solvane/device/card_sequences.h"
#include "solvane/device/device_controls.h"
#include "solvane/device/device_queries.h"
#include "solvane/device/discovery.h"
#include "solvane/platform/socket.h"
#include "solvane/protocol/card_session.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/guarded.h"

using solvane::device::CardId;
using solvane::protocol::CClientPeer;
using solvane::protocol::Ending;
using solvane::protocol::Result;
using solvane::protocol::RunCardCommand;
using solvane::sdk::Guarded;

namespace {

// Address, mask or gateway text from the host, checked like a card's address. Text that is not
// dotted IPv4 is refused: sent as 0xFFFFFFFF it would give a card the broadcast address as its
// own.
bool ParseAddressArgument(const char* text, const char* what, solvane::platform::Ipv4* address) {
  // The exact parse failure is folded into false, so the exports that call this return
  // RESULT_INVALID_ARGUMENT whatever was wrong with the text. `what` goes along to name the
  // argument.
  return solvane::protocol::ParseAddressText(text, what, address) == RESULT_OK;
}

// `what` starts the message, so pass a noun phrase: "the card identifier" gives "the card
// identifier is null". The value Fail hands back is returned, so an export can leave with one
// return statement.
int32_t NullArgument(const char* what) {
  return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, std::string(what) + " is null");
}

// Reads exactly 16 bytes and does not test the pointer, so callers must rule out null first.
CardId ToCardId(const uint8_t* bytes) {
  CardId id;
  std::memcpy(id.data(), bytes, id.size());
  return id;
}

// Net_SearchCards has no capacity argument and assumes an array of SOLVANE_SEARCH_MAX_CARDS
// entries. If the search's own bound grew past that, the extra cards would be dropped without
// notice, so the two constants must change together.
static_assert(solvane::device::kMaxSearchCards == SOLVANE_SEARCH_MAX_CARDS);

// Runs the search and returns how many entries were filled. Entries past that count are left as
// the host had them, so the host must go by the count. A null array returns 0 before any search is
// started.
int32_t WriteSearchEntries(CardSearchEntry* entries, size_t capacity, int32_t seconds) {
  if (entries == nullptr) return 0;
  // A negative time becomes 0 before the cast, since -1 converted directly to uint32_t would be
  // 4294967295 seconds.
  const auto cards = solvane::device::SearchCards(static_cast<uint32_t>(std::max(seconds, 0)));
  // The smaller of the two counts bounds the writes: with 12 cards found and room for 10, the
  // first 10 are written and 10 is returned.
  const size_t n = std::min(cards.size(), capacity);
  for (size_t i = 0; i < n; ++i) {
    CardSearchEntry& e = entries[i];
    std::memcpy(e.card_id, cards[i].id.data(), 16);
    std::memcpy(e.card_name, cards[i].name.data(), 16);
    std::memset(e.ip, 0, sizeof e.ip);
    std::memcpy(e.ip, cards[i].address.c_str(), std::min(cards[i].address.size(), size_t{15}));
  }
  return static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

// ---- discovery -------------------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Net_SearchCards(CardSearchEntry* entries, int32_t seconds) {
  // The host's array must have room for SOLVANE_SEARCH_MAX_CARDS entries, as nothing in the call
  // states its size. Guarded gets 0 as a second argument because this export returns a count and
  // not a result code.
  return Guarded([&] { return WriteSearchEntries(entries, SOLVANE_SEARCH_MAX_CARDS, seconds); }, 0);
}

SOLVANE_API int32_t SOLVANE_CALL Net_SearchCardsEx(CardSearchEntry* entries, int32_t capacity,
                                                   int32_t seconds) {
  return Guarded(
      [&] {
        // Zero and negative capacities must be caught before the cast: -1 as size_t is the largest
        // value there is, and it would no longer limit the entries written.
        return capacity <= 0 ? 0
                             : WriteSearchEntries(entries, static_cast<size_t>(capacity), seconds);
      },
      0);
}

// Looks a card up by its 16-byte identifier and writes its address as text, at most 16 bytes. This
// is the address the answer came from, while the search lists the one the card states, so the two
// can differ.
SOLVANE_API int32_t SOLVANE_CALL Net_GetIp(const uint8_t* card_id, char* ip) {
  return Guarded([&]() -> int32_t {
    if (card_id == nullptr) return NullArgument("the card identifier");
    if (ip == nullptr) return NullArgument("the address output");
    std::string address;
    // A failed lookup passes its own code on, such as 257 when no card with this identifier
    // answered, and leaves the host's buffer untouched.
    if (Result r = solvane::device::GetCardIp(ToCardId(card_id), &address); r != RESULT_OK) {
      return r;
    }
    std::memcpy(ip, address.c_str(), std::min(address.size(), size_t{15}) + 1);
    return RESULT_OK;
  });
}

// Takes no card identifier, so the broadcast does not single out one card. Use Net_SetStaticip to
// address a particular card.
SOLVANE_API int32_t SOLVANE_CALL _Net_SetAnyStaticip(const char* ip, const char* mask,
                                                     const char* gateway) {
  return Guarded([&]() -> int32_t {
    solvane::platform::Ipv4 a, m, g;
    // All three texts must parse before anything is sent, so a card is never given a partly valid
    // setting. The tests stop at the first bad text, which is therefore the one reported.
    if (!ParseAddressArgument(ip, "the address", &a) ||
        !ParseAddressArgument(mask, "the mask", &m) ||
        !ParseAddressArgument(gateway, "the gateway", &g)) {
      return RESULT_INVALID_ARGUMENT;
    }
    return solvane::device::SetAnyStaticIp(a, m, g);
  });
}

SOLVANE_API int32_t SOLVANE_CALL _Net_SetAnyAutoip(void) {
  return Guarded([] { return solvane::device::SetAnyAutoIp(); });
}

SOLVANE_API int32_t SOLVANE_CALL Net_SetStaticip(const uint8_t* card_id, const char* ip,
                                                 const char* mask, const char* gateway) {
  return Guarded([&]() -> int32_t {
    solvane::platform::Ipv4 a, m, g;
    // The identifier is tested before the addresses, so a call with several bad arguments reports
    // the null identifier. The test also has to come before ToCardId, which reads through the
    // pointer.
    if (card_id == nullptr) return NullArgument("the card identifier");
    if (!ParseAddressArgument(ip, "the address", &a) ||
        !ParseAddressArgument(mask, "the mask", &m) ||
        !ParseAddressArgument(gateway, "the gateway", &g)) {
      return RESULT_INVALID_ARGUMENT;
    }
    return solvane::device::SetStaticIp(ToCardId(card_id), a, m, g);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_SetAutoip(const uint8_t* card_id) {
  return Guarded([&]() -> int32_t {
    // ToCardId would read through a null pointer, so the test cannot move below it.
    if (card_id == nullptr) return NullArgument("the card identifier");
    return solvane::device::SetAutoIp(ToCardId(card_id));
  });
}

// ---- queries ---------------------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Net_GetModeinfo(const char* ip, uint8_t* client_mode,
                                                 char* server_address, uint16_t* server_port) {
  return Guarded([&]() -> int32_t {
    // One message covers all the outputs and does not say which is null. The test comes before
    // RunCardCommand, so a call that could not deliver its answer never starts an exchange with
    // the card.
    if (client_mode == nullptr || server_address == nullptr || server_port == nullptr) {
      return NullArgument("an output pointer");
    }
    // The lambda holds only the query itself. RunCardCommand supplies the peer and, with no Ending
    // given, uses its default ending. The other queries follow the same pattern.
    return RunCardCommand(ip, [&](CClientPeer& peer) {
      return solvane::device::ReadModeInfo(peer, client_mode, server_address, server_port);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetNetinfo(const char* ip, uint8_t* card_id, char* card_ip,
                                                char* mask, char* gateway, uint8_t* address_mode) {
  return Guarded([&]() -> int32_t {
    if (card_id == nullptr || card_ip == nullptr || mask == nullptr || gateway == nullptr ||
        address_mode == nullptr) {
      return NullArgument("an output pointer");
    }
    // The outputs are raw pointers without sizes, so the host must provide the room ReadNetInfo
    // needs for each text.
    return RunCardCommand(ip, [&](CClientPeer& peer) {
      return solvane::device::ReadNetInfo(peer, card_id, card_ip, mask, gateway, address_mode);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetScreeninfo(const char* ip, uint16_t* controller_type,
                                                   uint16_t* width, uint16_t* height) {
  return Guarded([&]() -> int32_t {
    if (controller_type == nullptr || width == nullptr || height == nullptr) {
      return NullArgument("an output pointer");
    }
    return RunCardCommand(ip, [&](CClientPeer& peer) {
      return solvane::device::ReadScreenInfo(peer, controller_type, width, height);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetFirmwareinfo(const char* ip, char* firmware_time,
                                                     char* firmware_version) {
  return Guarded([&]() -> int32_t {
    if (firmware_time == nullptr || firmware_version == nullptr)
      return NullArgument("an output pointer");
    return RunCardCommand(ip, [&](CClientPeer& peer) {
      return solvane::device::ReadFirmwareInfo(peer, firmware_time, firmware_version);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetBrightness(const char* ip, uint8_t* mode, uint8_t* values) {
  return Guarded([&]() -> int32_t {
    if (mode == nullptr || values == nullptr) return NullArgument("an output pointer");
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::device::ReadBrightness(peer, mode, values); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetVolume(const char* ip, uint8_t* volume) {
  return Guarded([&]() -> int32_t {
    if (volume == nullptr) return NullArgument("an output pointer");
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::device::ReadVolume(peer, volume); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetOnoff(const char* ip, uint8_t* state) {
  return Guarded([&]() -> int32_t {
    if (state == nullptr) return NullArgument("an output pointer");
    return RunCardCommand(
        ip, [&](CClientPeer& peer) { return solvane::device::ReadOnOff(peer, state); });
  });
}

// ---- controls --------------------------------------------------------------------------------

namespace {
// The connection-mode change ends without a logout once the card has gone to restart.
int32_t ChangeConnectionMode(const char* ip, const solvane::platform::Ipv4* server, uint16_t port) {
  // A null server with port 0 selects client mode, and a non-null server selects server mode.
  // Ending::kNoLogout leaves the logout to the lambda, because only the lambda learns whether the
  // card restarted.
  return RunCardCommand(
      ip,
      [&](CClientPeer& peer) {
        // Starts as false so that a change that fails before the card restarts still ends with a
        // logout.
        bool restarted = false;
        Result r = solvane::device::SetConnectionMode(peer, server, port, &restarted);
        // The logout result is dropped on purpose: the caller needs the result of the mode change,
        // which a failed logout must not hide.
        if (!restarted) (void)solvane::protocol::Logout(peer);
        return r;
      },
      Ending::kNoLogout);
}
}  // namespace

SOLVANE_API int32_t SOLVANE_CALL Net_SetClientMode(const char* ip) {
  return Guarded([&] { return ChangeConnectionMode(ip, nullptr, 0); });
}

SOLVANE_API int32_t SOLVANE_CALL Net_SetServerMode(const char* ip, const char* server_ip,
                                                   int32_t server_port) {
  return Guarded([&]() -> int32_t {
    solvane::platform::Ipv4 server;
    // The server address is parsed before the card is contacted, so bad text cannot leave a change
    // half done. `server` lives in this lambda and is passed on by pointer, so it has to outlast
    // the call below.
    if (!ParseAddressArgument(server_ip, "the server address", &server))
      return RESULT_INVALID_ARGUMENT;
    return ChangeConnectionMode(ip, &server, static_cast<uint16_t>(server_port));
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_SetScreenSize(const char* ip, int32_t width, int32_t height) {
  return Guarded([&] {
    return RunCardCommand(
        ip,
        [&](CClientPeer& peer) {
          // Both sizes are narrowed to 16 bits before the sequence sees them, so 65600 arrives as
          // 64. RunCardCommand adds no logout here, so ending the session is left to the sequence.
          return solvane::device::SetScreenSizeSequence(peer, static_cast<int16_t>(width),
                                                        static_cast<int16_t>(height));
        },
        Ending::kNoLogout);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_StopPlay(const char* ip) {
  return Guarded([&] {
    return RunCardCommand(ip, [](CClientPeer& p) { return solvane::device::StopPlay(p); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_SetVolume(const char* ip, int32_t volume) {
  return Guarded([&] {
    return RunCardCommand(ip, [&](CClientPeer& p) {
      // Only the low byte is passed on: 300 would arrive as 44, so callers should stay within 0 to
      // 255.
      return solvane::device::SetVolume(p, static_cast<uint8_t>(volume));
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_AdjustBrightness(const char* ip, int32_t mode,
                                                      const uint8_t* table) {
  return Guarded([&]() -> int32_t {
    // Only null is caught here. The table's length is not passed, so it must be as long as
    // AdjustBrightness reads.
    if (table == nullptr) return NullArgument("the brightness table");
    return RunCardCommand(ip, [&](CClientPeer& p) {
      return solvane::device::AdjustBrightness(p, static_cast<uint8_t>(mode), table);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_TimeCorrect(const char* ip) {
  return Guarded([&] {
    // The host supplies no time of its own; SendClock gets nothing but the peer.
    return RunCardCommand(ip, [](CClientPeer& p) { return solvane::device::SendClock(p); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_OpenScreen(const char* ip) {
  return Guarded([&] {
    return RunCardCommand(ip,
                          [](CClientPeer& p) { return solvane::device::SetScreenPower(p, true); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_CloseScreen(const char* ip) {
  return Guarded([&] {
    return RunCardCommand(ip,
                          [](CClientPeer& p) { return solvane::device::SetScreenPower(p, false); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_LockProgram(const char* ip, int32_t value, int32_t flag) {
  return Guarded([&] {
    return RunCardCommand(ip, [&](CClientPeer& p) {
      // The value keeps its low 16 bits and the flag its low 8, so larger numbers reach the card
      // reduced.
      return solvane::device::LockProgram(p, static_cast<uint16_t>(value),
                                          static_cast<uint8_t>(flag));
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_UnLockProgram(const char* ip) {
  return Guarded([&] {
    return RunCardCommand(ip, [](CClientPeer& p) { return solvane::device::UnlockProgram(p); });
  });
}

}  // extern "C"
