/*
 * Lays out a temporary tree, starts one of two FTP servers on it and waits until the server greets
 * a connection. The constructor runs these steps in order, because the server needs its folders
 * and settings at startup. port_ doubles as the success flag: it is 0 until a port is known and
 * goes back to 0 when no greeting arrives. The destructor ends the process first and then removes
 * the tree.
 */
#include "tests/support/ftp_real_server.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "solvane/platform/socket.h"
#include "solvane/platform/tick.h"
#include "tests/support/child_process.h"

namespace solvane::testing {

namespace {
// Up to 200 sleeps of 50 ms give a server about 10 seconds to start, plus the time spent in the
// connection attempts themselves.
constexpr int kStartPolls = 200;  // of 50 ms each
constexpr uint32_t kPollMs = 50;

// Binding to port 0 lets the system choose an unused port, which is then read back. The result is
// 0 when opening or binding fails.
uint16_t FreePort(const platform::Ipv4& address) {
  platform::Socket probe;
  uint16_t port = 0;
  if (probe.Open(platform::Socket::Type::kTcp) == 0 && probe.Bind(address, 0) == 0) {
    probe.LocalAddress(nullptr, &port);
  }
  return port;
}
}  // namespace

RealFtpServer::RealFtpServer(FtpServerKind kind, const std::string& address,
                             FtpServerOptions options)
    : kind_(kind), host_(address) {
  std::string pattern = (std::filesystem::temp_directory_path() / "solvane-ftp-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string. On failure dir_ stays empty,
  // and the destructor then has nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  root_ = dir_ / "root";
  std::filesystem::create_directories(root_ / "up");
  using std::filesystem::perms;
  // mkdtemp gives access to the owner alone; a server process under another account must be able
  // to enter the directory to reach its root.
  std::filesystem::permissions(dir_, perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec);
  // Set explicitly because the mode of a newly created directory is cut by the umask.
  std::filesystem::permissions(root_ / "up", perms::all);
  // vsftpd refuses a writable root even when told to accept one, so a relay's folders are made
  // beforehand, as its operator would.
  if (options.relay_folders) {
    for (const char* folder : {"lists", "share", "programs", "task", "update"}) {
      std::filesystem::create_directories(root_ / folder);
      std::filesystem::permissions(root_ / folder, perms::all);
    }
  }
  if (kind == FtpServerKind::kVsftpd) {
    StartVsftpd(options);
  } else {
    StartPyftpdlib(options);
  }
  // A server that does not greet counts as not started, but pid_ is kept so that Stop still ends
  // it.
  if (port_ != 0 && !WaitForWelcome()) port_ = 0;
}

RealFtpServer::~RealFtpServer() {
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void RealFtpServer::Stop() {
  if (pid_ > 0) {
    EndChild(pid_);
    // Makes a second call harmless, such as the destructor's after a test has already stopped the
    // server.
    pid_ = -1;
  }
}

void RealFtpServer::StartPyftpdlib(const FtpServerOptions& options) {
  user_ = "tester";
  std::filesystem::path port_file = dir_ / "port";
  // The script lives with the FTP client's tests, which use it most.
  const std::filesystem::path folder =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "ftp" / "data";
  const std::string script = (folder / "pyftpdlib_server.py").string();
  pid_ = SpawnLogged(
      {"/usr/bin/python3", script, host_, root_.string(), user_, password_, port_file.string(),
       std::to_string(options.read_limit), std::to_string(options.idle_timeout)},
      dir_ / "server.log");
  // The port comes from the file the script was given. A missing or empty file fails the read and
  // is tried again; if none appears, port_ stays 0.
  for (int i = 0; i < kStartPolls; ++i) {
    std::ifstream in(port_file);
    int port = 0;
    if (in >> port && port > 0) {
      port_ = static_cast<uint16_t>(port);
      return;
    }
    platform::SleepMillis(kPollMs);
  }
}

void RealFtpServer::StartVsftpd(const FtpServerOptions& options) {
  user_ = "anonymous";
  // vsftpd reads its port from the configuration, so one must be picked before the process starts.
  port_ = FreePort(*platform::ParseIpv4(host_));
  // The temporary stream closes at the end of this statement, so the password list is on disk
  // before the server starts.
  std::ofstream(dir_ / "passwords") << password_ << "\n";
  std::ofstream conf(dir_ / "vsftpd.conf");
  conf << "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
       << "listen_address=" << host_ << "\nlisten_port=" << port_ << "\n"
       << "local_enable=NO\nanonymous_enable=YES\nanon_root=" << root_.string() << "\n"
       << "secure_email_list_enable=YES\nemail_password_file=" << (dir_ / "passwords").string()
       << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
       << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
       << "utf8_filesystem=YES\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
       << "secure_chroot_dir=/var/run/vsftpd/empty\nmax_per_ip=0\n";
  // For a zero option no line is written, which leaves vsftpd's own default in force.
  if (options.read_limit > 0) conf << "anon_max_rate=" << options.read_limit << "\n";
  if (options.idle_timeout > 0) conf << "idle_session_timeout=" << options.idle_timeout << "\n";
  // Flushes the settings to disk before the new process reads them.
  conf.close();
  pid_ = SpawnLogged({"/usr/sbin/vsftpd", (dir_ / "vsftpd.conf").string()}, dir_ / "server.log");
}

// Both servers are ready once they greet a connection.
bool RealFtpServer::WaitForWelcome() {
  platform::Ipv4 address = *platform::ParseIpv4(host_);
  for (int i = 0; i < kStartPolls; ++i) {
    platform::Socket probe;
    if (probe.Open(platform::Socket::Type::kTcp) == 0 && probe.Connect(address, port_, 1000) == 0) {
      std::array<uint8_t, 512> buffer;
      size_t got = 0;
      // 220 is FTP's "service ready" reply. A connection alone is not enough; a refused, silent or
      // different answer leads to another try.
      if (probe.Receive(buffer, 2000, &got) == 0 && got >= 3 &&
          std::string_view(reinterpret_cast<const char*>(buffer.data()), 3) == "220") {
        probe.Send({reinterpret_cast<const uint8_t*>("QUIT\r\n"), 6});
        return true;
      }
    }
    platform::SleepMillis(kPollMs);
  }
  return false;
}

}  // namespace solvane::testing
