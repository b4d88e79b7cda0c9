/*
 * Holds short sequences of card commands: reading the type and the storage path, starting a play
 * list and restarting play. Functions taking a CLedPacket expect a peer that is ready for
 * commands, while OpenAndReadStorage makes the connection itself and ReadWorkingStorage adds login
 * and logout.
 */
#include "solvane/delivery/card_steps.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "solvane.h"

#include "solvane/protocol/card_session.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/key_query.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/last_error.h"
#include "solvane/sdk/settings.h"
#include "solvane/util/bytes.h"

namespace solvane::delivery {

namespace {
constexpr size_t kAnswerBuffer = 1024;
constexpr size_t kListPathField = 128;
}  // namespace

bool ReadControllerType(protocol::CClientPeer& peer, uint16_t* type) {
  uint8_t data[kAnswerBuffer];
  uint32_t n = 0;
  // Every caller goes on without the type, so a failure here is no cause of anything.
  const size_t optional = sdk::CauseMark();
  const Result r = protocol::ExecuteQuery(peer, 3, 10, {}, data, &n);
  sdk::DropCausesSince(optional);
  // An answer under two bytes holds no type; *type and the peer then stay unchanged.
  if (r != RESULT_OK || n < 2) return false;
  *type = util::GetLe16(data);
  peer.set_controller_type(*type);
  return true;
}

Result ReadWorkingStorage(protocol::CClientPeer& peer, std::string* storage) {
  if (Result r = protocol::Login(peer); r != RESULT_OK) return r;
  // Logout follows even a failed read, and its own result does not replace the read's.
  const Result r = ReadStorageKey(peer, storage);
  sdk::Tolerated([&] { return protocol::Logout(peer); });
  return r;
}

Result ReadStorageKey(protocol::CLedPacket& peer, std::string* storage) {
  std::array<char, protocol::kKeyTextBufferSize> text{};
  if (Result r = protocol::ReadKeyText("work_path_at", peer, text); r != RESULT_OK) return r;
  // strnlen stops at the buffer's end, so a text that fills it without a terminator is not read
  // past.
  storage->assign(text.data(), strnlen(text.data(), text.size()));
  return RESULT_OK;
}

Result OpenAndReadStorage(protocol::CClientPeer& peer, const char* card_address,
                          std::string* storage) {
  platform::Ipv4 card;
  if (Result r = protocol::ParseCardAddress(card_address, &card); r != RESULT_OK) return r;
  if (!peer.Connect(card)) return RESULT_NO_CONNECTION;
  uint16_t type = 0;
  (void)ReadControllerType(peer, &type);
  return ReadWorkingStorage(peer, storage);
}

Result PlayList(protocol::CLedPacket& peer, const std::string& list_file_name) {
  std::array<uint8_t, kListPathField> path{};
  const std::string list = "/lists/" + list_file_name;
  // At most 127 bytes are copied, so the zero-filled field always ends in a zero.
  std::memcpy(path.data(), list.data(), std::min(list.size(), path.size() - 1));
  Result r = protocol::ExecuteCommand(peer, 128, 1, path);
  // Each command is sent only if the one before succeeded; the first failure is returned.
  if (r == RESULT_OK) r = protocol::ExecuteCommand(peer, 128, 2, path);
  const uint8_t play[] = {0, 0, 0};
  if (r == RESULT_OK) r = protocol::ExecuteCommand(peer, 11, 6, play);
  return r;
}

// The second command goes out even if the first fails, and the caller learns of neither result.
void SendRestartPair(protocol::CLedPacket& peer) {
  const uint8_t play[] = {0, 0, 0};
  sdk::Tolerated([&] { return protocol::ExecuteCommand(peer, 128, 4, {}); });
  sdk::Tolerated([&] { return protocol::ExecuteCommand(peer, 11, 6, play); });
}

FtpAccount CurrentFtpAccount() {
  // A local copy, so moving its strings out leaves the settings intact.
  sdk::Settings s = sdk::CurrentSettings();
  return {std::move(s.ftp_user), std::move(s.ftp_password)};
}

}  // namespace solvane::delivery
