/*
 * Adjusts process and socket limits through two direct system calls, the second compiled to
 * nothing where the headers lack its option.
 */
#include "tools/cardsim/os_limits.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace solvane::cardsim {

bool RaiseOpenFileLimit(uint64_t* limit) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  *limit = files.rlim_cur;
  if (files.rlim_cur == files.rlim_max) return true;
  files.rlim_cur = files.rlim_max;
  // If the raise is refused, `*limit` still holds the old soft limit, which stays in force.
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  *limit = files.rlim_cur;
  return true;
}

void DeferPortChoice(int descriptor) {
#ifdef IP_BIND_ADDRESS_NO_PORT
  int on = 1;
  (void)setsockopt(descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#else
  (void)descriptor;
#endif
}

}  // namespace solvane::cardsim
