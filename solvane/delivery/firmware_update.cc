/*
 * Uploads a firmware package and its digest to the card over FTP, then tells the card to start the
 * update. One command connection spans the run: it supplies the storage name the upload directory
 * is built from, then carries the start command once both files are stored.
 */
#include "solvane/delivery/firmware_update.h"

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/delivery/card_steps.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/ftp/ftp_task_client.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/last_error.h"

namespace solvane::delivery {

namespace {
constexpr size_t kMaxRemoteName = 259;
}  // namespace

std::string RemoteFileName(std::u16string_view local_path) {
  // With "C:\fw\a.bin" the cut is 5 and the name "a.bin"; a path ending in a separator leaves an
  // empty name.
  const size_t cut = local_path.find_last_of(u"/\\");
  const std::u16string_view name =
      cut == std::u16string_view::npos ? local_path : local_path.substr(cut + 1);
  std::string converted = composition::ToCodePage(name);
  if (converted.size() > kMaxRemoteName) return "";
  return converted;
}

Result UpdateFirmware(const char* card_address, const char16_t* package, const char16_t* digest) {
  // Must come before RemoteFileName, whose string view cannot be built from a null pointer.
  if (package == nullptr || digest == nullptr) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT, "the package or digest path is null");
  }
  const std::string package_name = RemoteFileName(package);
  const std::string digest_name = RemoteFileName(digest);
  if (package_name.empty() || digest_name.empty()) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT, "the package and digest file names must be 1 to " +
                                                  std::to_string(kMaxRemoteName) + " bytes");
  }

  protocol::CClientPeer peer;
  std::string storage;
  if (Result r = OpenAndReadStorage(peer, card_address, &storage); r != RESULT_OK) return r;
  const std::string dir = "/" + storage + "/miravoqt/misc/";

  bool stored = false;
  {
    ftp::CFtpTaskClient client;
    const FtpAccount account = CurrentFtpAccount();
    if (!client.Login(card_address, kCardFtpPort, account.user, account.password, "")) {
      return RESULT_TRANSFER_INCOMPLETE;
    }
    client.NegotiateUtf8();
    // Both uploads run before either outcome is looked at, so the digest is tried even when the
    // package failed.
    const bool package_stored =
        client.PutFile(composition::LocalPath(package), dir + package_name, true);
    const bool digest_stored =
        client.PutFile(composition::LocalPath(digest), dir + digest_name, true);
    stored = package_stored && digest_stored;
    client.Quit();
  }
  if (!stored) return RESULT_TRANSFER_INCOMPLETE;

  // Reading the storage ended with a logout, so the still open connection needs a new login before
  // 5/7.
  Result r = protocol::Login(peer);
  if (r == RESULT_OK) r = protocol::ExecuteCommand(peer, 5, 7, {});
  sdk::Tolerated([&] { return protocol::Logout(peer); });
  return r;
}

}  // namespace solvane::delivery
