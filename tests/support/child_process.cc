/*
 * Starts a program by fork and exec with both output streams in one log file, and ends it by
 * signal and wait.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace solvane::testing {

int SpawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(args[0], args.data());
    // Reached when execv fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  return pid;
}

void EndChild(int pid) {
  // kill would take -1 or 0 as a whole set of processes, so a failed spawn must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace solvane::testing
