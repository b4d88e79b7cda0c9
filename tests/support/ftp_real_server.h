// Real FTP servers from Debian for the tests: pyftpdlib and vsftpd, each on a loopback address
// of the test's own, a free port and a temporary root, stopped by pid.
#ifndef SOLVANE_TESTS_SUPPORT_FTP_REAL_SERVER_H_
#define SOLVANE_TESTS_SUPPORT_FTP_REAL_SERVER_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace solvane::testing {

enum class FtpServerKind { kPyftpdlib, kVsftpd };

struct FtpServerOptions {
  // Bytes per second the server reads from a data connection; 0 for no limit.
  uint64_t read_limit = 0;
  // Seconds after which the server drops an idle control connection; 0 for its default.
  int idle_timeout = 0;
  // The folders a relay takes files in, writable: "lists", "share", "programs", "task" and
  // "update" in the root.
  bool relay_folders = false;
};

// vsftpd logs in only system users through PAM, so it runs its anonymous account instead: the
// user "anonymous" with a password list of one. Both servers hand out a writable folder "up"
// in their root (vsftpd refuses a writable root), so tests work under "/up/".
class RealFtpServer {
 public:
  RealFtpServer(FtpServerKind kind, const std::string& address, FtpServerOptions options = {});
  ~RealFtpServer();
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  // Ends the server process; pyftpdlib closes its connections as it goes.
  void Stop();

  bool started() const { return port_ != 0; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The local directory behind "/up/", and behind "/".
  std::filesystem::path up_dir() const { return root_ / "up"; }
  const std::filesystem::path& root_dir() const { return root_; }
  const char* name() const { return kind_ == FtpServerKind::kVsftpd ? "vsftpd" : "pyftpdlib"; }

 private:
  void StartPyftpdlib(const FtpServerOptions& options);
  void StartVsftpd(const FtpServerOptions& options);
  bool WaitForWelcome();

  FtpServerKind kind_;
  std::string host_;
  uint16_t port_ = 0;
  std::string user_;
  std::string password_ = "t3st-pass";
  std::filesystem::path dir_;   // everything the server uses; removed at the end
  std::filesystem::path root_;  // the server's root
  int pid_ = -1;
};

}  // namespace solvane::testing

#endif  // SOLVANE_TESTS_SUPPORT_FTP_REAL_SERVER_H_
