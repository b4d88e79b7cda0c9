// The virtual card's FTP service: a real FTP server (pyftpdlib under Debian's interpreter) on
// the card's own address, over a root directory with the card's storages.
#ifndef SOLVANE_TOOLS_CARDSIM_FTP_SERVICE_H_
#define SOLVANE_TOOLS_CARDSIM_FTP_SERVICE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace solvane::cardsim {

// The reply to an upload that would take a storage past its free space, as a server whose
// disk fills up gives it. The upload's data is not kept.
inline constexpr char kStorageFullReply[] = "452 Insufficient storage space in system.";

struct FtpServiceOptions {
  std::string address;
  uint16_t port = 21;
  std::filesystem::path root;
  std::string user;
  std::string password;     // handed to the server on a pipe, never on its command line
  uint64_t read_limit = 0;  // bytes per second read from a data connection; 0 for no limit
  // The first `drops` uploads that reach `drop_after` bytes lose their data connection there.
  uint64_t drop_after = 0;
  int drops = 0;
  // The final replies of the first `delayed_replies` uploads go out `reply_delay_ms` late, and
  // every reply after one waits behind it, as on a link that holds them up.
  uint32_t reply_delay_ms = 0;
  int delayed_replies = 0;
  // Each storage's free space (see WriteRoomFile), read again for every upload; empty for a
  // server without limits.
  std::filesystem::path room_file;
  std::filesystem::path command_log;  // every command line, PASS without its argument
  std::filesystem::path server_log;
};

// Owns the server process: started by Start, ended by pid in Stop or the destructor. Used by
// one thread at a time.
class FtpService {
 public:
  FtpService() = default;
  ~FtpService();
  FtpService(const FtpService&) = delete;
  FtpService& operator=(const FtpService&) = delete;

  // 0 once the server greets connections, or an errno value.
  int Start(const FtpServiceOptions& options);
  // Its connections close with it, mid-transfer or not.
  void Stop();
  bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// Creates "flash", "sd", "usb1" and "emmc" under `root`, each with "miravoqt" and its "lists",
// "share", "programs", "schedules" and "misc" folders.
bool MakeStorageTree(const std::filesystem::path& root);

// The bytes the regular files under `root`/`storage` hold (links are not followed): what the
// service counts against that storage, and what the card's space answer takes off its free
// space. 0 for an empty root or storage name.
uint64_t StoredBytes(const std::filesystem::path& root, const std::string& storage);

// Replaces `file` with one "NAME BYTES" line per storage: how much its files may hold. An upload
// that would take the files under root/NAME past BYTES is refused with kStorageFullReply; a
// storage not listed has no limit. Written whole or not at all, so the server never reads half.
bool WriteRoomFile(const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, uint64_t>>& room);

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_FTP_SERVICE_H_
