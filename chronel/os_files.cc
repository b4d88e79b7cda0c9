/*
 * Writes bytes through a POSIX descriptor, looping over partial writes and unlinking the path if
 * anything fails after the open.
 */
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "chronel/files.h"

namespace chronel {

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before any byte was written, so the same range is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Closing can report a delayed write error.
  const bool closed = close(fd) == 0;
  if (done != bytes.size() || !closed) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace chronel
