/*
 * Runs an FTP server as a child process, from a Python script held in this source, and manages the
 * storage folders and limits that server works against. Start hands the script its settings as
 * arguments and the account over a pipe, then polls with Greets until the server answers; Stop
 * ends the child and reaps it. The root folder must exist before Start, because pyftpdlib refuses
 * a user whose home is not a directory. The room file links the two halves: WriteRoomFile may
 * replace it while the server runs, and the script reads it again during uploads.
 */
#include "tools/cardsim/ftp_service.h"

#include <array>
#include <cerrno>
#include <fstream>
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

// The sleeps add up to 200 x 50 ms = 10 s. The probes come on top, so a port that accepts but
// stays silent makes Start take far longer.
constexpr int kStartPolls = 200;  // of 50 ms each
constexpr uint32_t kPollMs = 50;

// The account comes on standard input, so that it shows in no process listing.
constexpr char kServerScript[] = R"PY(
import os
import stat
import sys
import threading
import time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.log import logger
from pyftpdlib.servers import FTPServer

(address, port, root, read_limit, drop_after, drops, reply_delay_ms, delayed_replies,
 room_file, full_reply, command_log) = sys.argv[1:12]
user = sys.stdin.readline().rstrip("\n")
password = sys.stdin.readline().rstrip("\n")
left = {"drops": int(drops), "delays": int(delayed_replies)}
root = os.path.realpath(root)

def room():
    # Read for every check: the card rewrites the file whenever a storage's size changes.
    try:
        with open(room_file) as f:
            return {name: int(size) for name, size in (line.split() for line in f if line.strip())}
    except (OSError, ValueError):
        return {}

def stored(top, but):
    total = 0
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            try:
                info = os.lstat(path)
            except OSError:
                continue
            if path != but and stat.S_ISREG(info.st_mode):
                total += info.st_size
    return total

class Dtp(ThrottledDTPHandler):
    read_limit = int(read_limit)
    # Fewer, larger reads spend less of the interpreter per byte. A scripted drop keeps the
    # usual reads, so that the part an upload leaves stays close to where the drop was asked.
    ac_in_buffer_size = 65536 if int(drops) or int(read_limit) else 262144
    def use_sendfile(self):
        # Only receiving is ever throttled, so what is sent (a relay's files to its cards) may
        # go by sendfile, as with the unthrottled handler.
        return DTPHandler.use_sendfile(self)
    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        # What the file held before this upload: all that a refused upload leaves of it.
        self.kept = self.file_obj.tell()
        self.path = os.path.realpath(self.file_obj.name)
        parts = os.path.relpath(self.path, root).split(os.sep)
        self.storage = parts[0] if len(parts) > 1 and parts[0] != ".." else None
        self.others = None
    def past_room(self):
        if not room_file or not self.storage:
            return False
        # Walking the storage for every block made an upload's time grow with the files stored
        # beside it. What the others hold (other uploads and the card itself may add to it) and
        # the room are taken again when the room file changed or 50 ms went by since.
        try:
            stamp = os.stat(room_file).st_mtime_ns
        except OSError:
            stamp = None
        now = time.monotonic()
        if self.others is None or stamp != self.stamp or now - self.counted_at >= 0.05:
            self.stamp, self.counted_at = stamp, now
            self.limit = room().get(self.storage)
            self.others = stored(os.path.join(root, self.storage), self.path)
        at = self.file_obj.tell()
        # The file being written counts by what it took so far: its buffers are not on disk yet.
        return self.limit is not None and self.others + at > self.limit
    def handle_read(self):
        super().handle_read()
        if self._closed or not self.receive or self.transfer_finished:
            return
        if self.past_room():
            # Refused as by a full disk, and what this upload wrote goes again, so that none of
            # it counts as stored.
            self.file_obj.truncate(self.kept)
            if self.kept == 0:
                try:
                    os.remove(self.path)
                except OSError:
                    pass
            self._resp = (full_reply, logger.info)
            self.close()
        elif left["drops"] > 0 and self.tot_bytes_received >= int(drop_after):
            left["drops"] -= 1
            # Closed as by a broken link: the part received stays, the client hears 426.
            self._resp = ("426 Connection lost; transfer aborted.", lambda *a, **k: None)
            self.close()
    handle_read_event = handle_read
    def close(self):
        if not self._closed and self.receive and self.transfer_finished and left["delays"] > 0:
            left["delays"] -= 1
            self.cmd_channel.hold_replies(int(reply_delay_ms) / 1000)
        super().close()

class Handler(FTPHandler):
    held = None  # replies waiting behind a delayed one, in order
    def pre_process_command(self, line, cmd, arg):
        if command_log:
            with open(command_log, "a") as log:
                log.write(("PASS" if cmd == "PASS" else line) + "\n")
        return super().pre_process_command(line, cmd, arg)
    def push(self, data):
        if self.held is not None:
            self.held.append(data)
        else:
            super().push(data)
    def hold_replies(self, seconds):
        if self.held is None:
            self.held = []
            self.ioloop.call_later(seconds, self.release_replies, _errback=self.handle_error)
    def release_replies(self):
        held, self.held = self.held, None
        if not self._closed:
            for data in held:
                super().push(data)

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

// A child that is running may not be listening yet, so readiness is judged by the 220 greeting an
// FTP server sends first. An address that does not parse, a refused connection and a silent server
// all give false, which Start takes as "not yet".
bool Greets(const std::string& address, uint16_t port) {
  const auto ip = platform::ParseIpv4(address);
  platform::Socket probe;
  if (!ip || probe.Open(platform::Socket::Type::kTcp) != 0 || probe.Connect(*ip, port, 1000) != 0) {
    return false;
  }
  std::array<uint8_t, 512> buffer;
  size_t got = 0;
  // A first read of fewer than three bytes cannot hold the reply code and counts as no greeting.
  if (probe.Receive(buffer, 2000, &got) != 0 || got < 3) return false;
  // Closed without a command, so the command log holds only the clients' lines.
  return std::string_view(reinterpret_cast<const char*>(buffer.data()), 3) == "220";
}

}  // namespace

// Makes 4 x 5 = 20 innermost folders with their parents. Folders that exist already are no error,
// so it can run again over a used tree; the first failure ends it and leaves what was made so far.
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

uint64_t StoredBytes(const std::filesystem::path& root, const std::string& storage) {
  namespace fs = std::filesystem;
  // An empty storage name would make the path the root itself and count all storages together; an
  // empty root would walk a folder relative to the working directory.
  if (root.empty() || storage.empty()) return 0;
  uint64_t total = 0;
  std::error_code error;
  // A folder that goes while we walk (an FTP client removing it) ends the walk early.
  for (auto it = fs::recursive_directory_iterator(root / storage, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Errors on a single entry go here and not into `error`, so a file deleted during the walk is
    // skipped instead of ending the loop.
    std::error_code ignored;
    // file_size follows links, so a link has to be ruled out by its own type first.
    if (it->symlink_status(ignored).type() != fs::file_type::regular) continue;
    const uintmax_t size = it->file_size(ignored);
    // On failure file_size returns the largest uintmax_t, and adding that would take 1 off the
    // total.
    if (!ignored) total += size;
  }
  return total;
}

// For {"sd", 1000} the file gets the line "sd 1000". Names must hold no white space: the script
// splits each line into exactly two fields, and one line that does not fit makes it take the whole
// table as empty, so without limits.
bool WriteRoomFile(const std::filesystem::path& file,
                   const std::vector<std::pair<std::string, uint64_t>>& room) {
  // The partial file lies in the same folder, so the rename stays within one filesystem and
  // replaces the old file in a single step.
  const std::filesystem::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    for (const auto& [name, bytes] : room) out << name << " " << bytes << "\n";
    // Flushing here brings a write error, such as a full disk, to light while the old file is
    // still in place; the stream's destructor would drop it.
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(part, file, error);
  return !error;
}

FtpService::~FtpService() { Stop(); }

// When a server is already running this returns 0 at once and the new options are not applied.
int FtpService::Start(const FtpServiceOptions& o) {
  if (pid_ > 0) return 0;
  // With -c the script sees "-c" as sys.argv[0], so the 11 values from the address on are
  // sys.argv[1] to sys.argv[11]. Their order must match the unpacking at the top of the script.
  const std::vector<std::string> argv_text = {"/usr/bin/python3",
                                              "-c",
                                              kServerScript,
                                              o.address,
                                              std::to_string(o.port),
                                              o.root.string(),
                                              std::to_string(o.read_limit),
                                              std::to_string(o.drop_after),
                                              std::to_string(o.drops),
                                              std::to_string(o.reply_delay_ms),
                                              std::to_string(o.delayed_replies),
                                              o.room_file.string(),
                                              kStorageFullReply,
                                              o.command_log.string()};
  // These pointers lead into argv_text, which must stay alive and unchanged until the exec. Both
  // are built before the fork because the child must not allocate.
  std::vector<char*> argv;
  for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string log = o.server_log.empty() ? "/dev/null" : o.server_log.string();
  int account_pipe[2];
  // Close-on-exec keeps these two descriptors out of the server and out of other programs started
  // meanwhile. dup2 clears the flag on its copy, so the child's standard input survives the exec.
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
    // If the log cannot be opened, the server goes on with the parent's output streams.
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the parent; the polling loop sees the exit and returns EADDRINUSE, as for any early end.
    _exit(127);
  }
  close(account_pipe[0]);
  // The script reads one line for each, the user first, so neither may contain a newline.
  const std::string account = o.user + "\n" + o.password + "\n";
  (void)!write(account_pipe[1], account.data(), account.size());
  close(account_pipe[1]);
  // Set before the polling, since Stop needs it to end a child that does not greet in time.
  pid_ = pid;
  for (int i = 0; i < kStartPolls; ++i) {
    if (Greets(o.address, o.port)) return 0;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child lives and its pid once it has ended. That call
    // also reaps it, so pid_ is cleared: the number may then go to another process.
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
  // Makes a second Stop, such as the destructor's, do nothing. It also guards kill, which takes -1
  // as every process the caller may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits without a time limit, so the process is gone and leaves no zombie when Stop returns.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace solvane::cardsim
