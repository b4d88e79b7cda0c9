/*
 * Reads a card's settings one key at a time, each key in its own query. ReadText and ReadLow hold
 * the value in a local and touch the caller's output only on success; the public readers chain
 * them and stop at the first failure. In two readers the first value decides what is asked next:
 * the client mode and the brightness mode.
 */
#include "solvane/device/device_queries.h"

#include <cstring>
#include <string>

#include "solvane.h"

#include "solvane/protocol/key_query.h"

namespace solvane::device {

using protocol::ReadKeyInt;
using protocol::ReadKeyText;

namespace {

// Copies the text and its NUL only, so the rest of the caller's buffer keeps its old content.
Result ReadText(const char* key, CLedPacket& peer, char* out) {
  char text[protocol::kKeyTextBufferSize] = {};
  if (Result r = ReadKeyText(key, peer, text); r != RESULT_OK) return r;
  std::memcpy(out, text, std::strlen(text) + 1);
  return RESULT_OK;
}

// Narrows the 32-bit value to T by keeping its low bits: 300 read into a uint8_t gives 44.
template <class T>
Result ReadLow(const char* key, CLedPacket& peer, T* out) {
  int32_t value = 0;
  if (Result r = ReadKeyInt(key, peer, &value); r != RESULT_OK) return r;
  *out = static_cast<T>(value);
  return RESULT_OK;
}

// Returns -1 for anything that is no hexadecimal digit, including the NUL that ParseCardIdText
// uses for missing characters.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Writes all 16 bytes whatever the length: short text leaves the remaining bytes 0, and characters
// after the 32nd are ignored. The pair "A5" gives 165, "1G" gives 1 and "G1" gives 0.
void ParseCardIdText(const char* text, uint8_t* card_id) {
  const size_t length = std::strlen(text);
  for (size_t i = 0; i < 16; ++i) {
    const char hi = 2 * i < length ? text[2 * i] : '\0';
    const char lo = 2 * i + 1 < length ? text[2 * i + 1] : '\0';
    const int h = HexValue(hi);
    const int l = HexValue(lo);
    // Like reading the pair as a hexadecimal number: leading digits count, none gives 0.
    card_id[i] = h < 0 ? 0 : static_cast<uint8_t>(l < 0 ? h : h << 4 | l);
  }
}

Result ReadModeInfo(CLedPacket& peer, uint8_t* client_mode, char* server_address,
                    uint16_t* server_port) {
  if (Result r = ReadLow("Client_mode", peer, client_mode); r != RESULT_OK) return r;
  // In any other mode the call succeeds with the address and port untouched, so a caller must look
  // at client_mode before using them.
  if (*client_mode != 1) return RESULT_OK;
  if (Result r = ReadText("ServerIPAddress", peer, server_address); r != RESULT_OK) return r;
  return ReadLow("ServerPort", peer, server_port);
}

Result ReadServerAddress(CLedPacket& peer, char* server_address, uint16_t* server_port) {
  // A failure here leaves the port as it was; only a failed port query sets it to 0.
  if (Result r = ReadText("ServerIPAddress", peer, server_address); r != RESULT_OK) return r;
  const Result r = ReadLow("ServerPort", peer, server_port);
  if (r != RESULT_OK) *server_port = 0;
  return r;
}

Result ReadNetInfo(CLedPacket& peer, uint8_t* card_id, char* ip, char* mask, char* gateway,
                   uint8_t* address_mode) {
  if (Result r = ReadLow("ConnectMode", peer, address_mode); r != RESULT_OK) return r;
  if (Result r = ReadText("IPAddress", peer, ip); r != RESULT_OK) return r;
  if (Result r = ReadText("SubNetMask", peer, mask); r != RESULT_OK) return r;
  if (Result r = ReadText("GateWay", peer, gateway); r != RESULT_OK) return r;
  // The identifier is read last and parsed from a local text, so card_id is written only when all
  // five keys were read.
  char id_text[protocol::kKeyTextBufferSize] = {};
  if (Result r = ReadKeyText("ControllerID", peer, id_text); r != RESULT_OK) return r;
  ParseCardIdText(id_text, card_id);
  return RESULT_OK;
}

Result ReadScreenInfo(CLedPacket& peer, uint16_t* controller_type, uint16_t* width,
                      uint16_t* height) {
  if (Result r = ReadLow("ControllerType", peer, controller_type); r != RESULT_OK) return r;
  if (Result r = ReadLow("ScreenWidth", peer, width); r != RESULT_OK) return r;
  return ReadLow("ScreenHeight", peer, height);
}

Result ReadFirmwareInfo(CLedPacket& peer, char* firmware_time, char* firmware_version) {
  if (Result r = ReadText("FirmwareTime", peer, firmware_time); r != RESULT_OK) return r;
  return ReadText("FirmwareVersion", peer, firmware_version);
}

Result ReadBrightness(CLedPacket& peer, uint8_t* mode, uint8_t* values48) {
  if (Result r = ReadLow("BrightnessAdjMode", peer, mode); r != RESULT_OK) return r;
  // The other 47 values are not touched in this mode.
  if (*mode == 0) return ReadLow("CurrentBrigtness", peer, &values48[0]);
  for (int i = 0; i < 48; ++i) {
    // The keys run from HalfHourValue0 to HalfHourValue47, so a full read takes 49 queries with
    // the mode. If one fails, the values before it are already stored.
    const std::string key = "HalfHourValue" + std::to_string(i);
    if (Result r = ReadLow(key.c_str(), peer, &values48[i]); r != RESULT_OK) return r;
  }
  return RESULT_OK;
}

Result ReadVolume(CLedPacket& peer, uint8_t* volume) { return ReadLow("Volume", peer, volume); }

Result ReadOnOff(CLedPacket& peer, uint8_t* state) { return ReadLow("OnOffStatus", peer, state); }

}  // namespace solvane::device
