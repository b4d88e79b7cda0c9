#include "tools/cardsim/ftp_service.h"

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "solvane/platform/socket.h"
#include "solvane/platform/tick.h"

namespace solvane::cardsim {

namespace {

constexpr int kStartPolls = 200;  // of 50 ms each
constexpr uint32_t kPollMs = 50;

// The account comes on standard input, so that it shows in no process listing.
constexpr char kServerScript[] = R"PY(
import os
import sys
import threading
import time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

address, port, root, read_limit, drop_after, drops, command_log = sys.argv[1:8]
user = sys.stdin.readline().rstrip("\n")
password = sys.stdin.readline().rstrip("\n")
left = {"drops": int(drops)}

class Dtp(ThrottledDTPHandler):
    read_limit = int(read_limit)
    def handle_read(self):
        super().handle_read()
        if (left["drops"] > 0 and self.receive and not self.transfer_finished
                and self.tot_bytes_received >= int(drop_after)):
            left["drops"] -= 1
            # Closed as by a broken link: the part received stays, the client hears 426.
            self.transfer_finished = False
            self._resp = ("426 Connection lost; transfer aborted.", lambda *a, **k: None)
            self.close()
    handle_read_event = handle_read

class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if command_log:
            with open(command_log, "a") as log:
                log.write(("PASS" if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.dtp_handler = Dtp
Handler.permit_foreign_addresses = False
server = FTPServer((address, int(port)), Handler)

# A card killed outright cannot stop its service: the service ends with it instead of holding
# the card's address for the next run.
parent = os.getppid()
def follow_parent():
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)
threading.Thread(target=follow_parent, daemon=True).start()
server.serve_forever(handle_exit=True)
)PY";

bool Greets(const std::string& address, uint16_t port) {
  const auto ip = platform::ParseIpv4(address);
  platform::Socket probe;
  if (!ip || probe.Open(platform::Socket::Type::kTcp) != 0 || probe.Connect(*ip, port, 1000) != 0) {
    return false;
  }
  std::array<uint8_t, 512> buffer;
  size_t got = 0;
  if (probe.Receive(buffer, 2000, &got) != 0 || got < 3) return false;
  // Closed without a command, so the command log holds only the clients' lines.
  return std::string_view(reinterpret_cast<const char*>(buffer.data()), 3) == "220";
}

}  // namespace

bool MakeStorageTree(const std::filesystem::path& root) {
  std::error_code error;
  for (const char* storage : {"flash", "sd", "usb1", "emmc"}) {
    for (const char* dir : {"lists", "share", "programs", "schedules", "misc"}) {
      std::filesystem::create_directories(root / storage / "miravoqt" / dir, error);
      if (error) return false;
    }
  }
  return true;
}

FtpService::~FtpService() { Stop(); }

int FtpService::Start(const FtpServiceOptions& o) {
  if (pid_ > 0) return 0;
  const std::vector<std::string> argv_text = {"/usr/bin/python3",
                                              "-c",
                                              kServerScript,
                                              o.address,
                                              std::to_string(o.port),
                                              o.root.string(),
                                              std::to_string(o.read_limit),
                                              std::to_string(o.drop_after),
                                              std::to_string(o.drops),
                                              o.command_log.string()};
  std::vector<char*> argv;
  for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string log = o.server_log.empty() ? "/dev/null" : o.server_log.string();
  int account_pipe[2];
  if (pipe2(account_pipe, O_CLOEXEC) != 0) return errno;
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(account_pipe[0]);
    close(account_pipe[1]);
    return error;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the parent has other threads.
    dup2(account_pipe[0], 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(account_pipe[0]);
  const std::string account = o.user + "\n" + o.password + "\n";
  (void)!write(account_pipe[1], account.data(), account.size());
  close(account_pipe[1]);
  pid_ = pid;
  for (int i = 0; i < kStartPolls; ++i) {
    if (Greets(o.address, o.port)) return 0;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it could not bind, or has no pyftpdlib
      pid_ = -1;
      return EADDRINUSE;
    }
    platform::SleepMillis(kPollMs);
  }
  Stop();
  return ETIMEDOUT;
}

void FtpService::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace solvane::cardsim
