// The file calls of tessel that need the OS: existence, whole-file reads and lock probes.
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessel/files.h"

namespace tessel {

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as absent.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, size_t limit, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit) {
    ::close(fd);
    return false;
  }
  // Failures before this point leave *out as it was; later ones leave it holding what was read so
  // far.
  out->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // The file can grow after fstat, so the limit is checked again before each append.
    if (out->size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return false;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool IsLocked(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  // Length 0 from offset 0 covers the file to its end, so a lock on any byte counts.
  probe.l_len = 0;
  // F_GETLK takes no lock: l_type becomes F_UNLCK when nothing conflicts. This process's own locks
  // never do.
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace tessel
