// The virtual card's FTP service: a real FTP server (pyftpdlib under Debian's interpreter) on
// the card's own address, over a root directory with the card's storages.
#ifndef SOLVANE_TOOLS_CARDSIM_FTP_SERVICE_H_
#define SOLVANE_TOOLS_CARDSIM_FTP_SERVICE_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace solvane::cardsim {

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
  std::filesystem::path command_log;  // every command line, PASS without its argument
  std::filesystem::path server_log;
};

// Owns the server process: started by Start, ended by pid in Stop or the destructor. Used by
// one thread (the card's Start and Stop).
class FtpService {
 public:
  FtpService() = default;
  ~FtpService();
  FtpService(const FtpService&) = delete;
  FtpService& operator=(const FtpService&) = delete;

  // 0 once the server greets connections, or an errno value.
  int Start(const FtpServiceOptions& options);
  void Stop();
  bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

// Creates "flash", "sd", "usb1" and "emmc" under `root`, each with "miravoqt" and its "lists",
// "share", "programs", "schedules" and "misc" folders.
bool MakeStorageTree(const std::filesystem::path& root);

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_FTP_SERVICE_H_
