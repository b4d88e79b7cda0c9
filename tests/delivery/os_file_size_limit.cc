/*
 * Lowers the soft RLIMIT_FSIZE limit with SIGXFSZ ignored, and puts back the old limit and the
 * default signal action on destruction if the lowering succeeded.
 */
#include "tests/delivery/os_file_size_limit.h"

#include <signal.h>
#include <sys/resource.h>

namespace solvane::testing_support {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  old_soft_ = limit.rlim_cur;
  signal(SIGXFSZ, SIG_IGN);
  // The hard limit stays, so the soft one can be raised again later.
  limit.rlim_cur = bytes;
  applied_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (!applied_) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_soft_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_DFL);
}

}  // namespace solvane::testing_support
