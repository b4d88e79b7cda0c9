/*
 * Puts one descriptor behind calls that return 0 or an errno value and pass results through
 * pointers. Open stores fd_ only after the file has been checked, locked and, where asked,
 * truncated, so a failed Open leaves the object as it was. Read and Write loop over short
 * transfers, and LockRange picks its lock type from the access Open recorded. Several operations
 * ask InjectedFault before they reach the system, so tests can make them fail.
 */
#include "solvane/platform/file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "solvane/platform/fault_injection.h"

namespace solvane::platform {

namespace {

// An errno of 0 becomes EIO, because returning 0 would report the failure as success.
int LastError() { return errno != 0 ? errno : EIO; }

int RangeLock(int fd, short type, int64_t offset, int64_t length) {
  // A zero length would mean "to the end of the file and beyond" to fcntl.
  if (offset < 0 || length <= 0 || offset > INT64_MAX - length) return EINVAL;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  // Open-file-description locks require l_pid to be 0; fcntl refuses other values with EINVAL.
  lock.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : LastError();
}

}  // namespace

File::~File() { Close(); }

// The source is left at -1, so its destructor cannot close the descriptor that moved.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), writable_(other.writable_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    writable_ = other.writable_;
  }
  return *this;
}

int File::Open(const std::filesystem::path& path, Access access, Disposition disposition,
               WholeLock lock, bool inheritable) {
  if (fd_ >= 0) return EBUSY;
  if (int fault = InjectedFault(); fault != 0) return fault;
  int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  if (disposition != Disposition::kOpenExisting) flags |= O_CREAT;
  // Truncating waits for the lock, so a refused open leaves the content alone. A file opened
  // only for reading cannot be truncated afterwards and is truncated by open itself.
  const bool truncate_later =
      disposition == Disposition::kCreateTruncate && access != Access::kRead;
  if (disposition == Disposition::kCreateTruncate && !truncate_later) flags |= O_TRUNC;
  if (!inheritable) flags |= O_CLOEXEC;
  int fd;
  do {
    // Cleared so that a file refused below for not being regular gives EINVAL, not an errno left
    // over from earlier calls.
    errno = 0;
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    close(fd);
    return error;
  }
  if (lock != WholeLock::kNone) {
    int op = (lock == WholeLock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (flock(fd, op) != 0) {
      // Saved before close, which may overwrite errno.
      int error = LastError();
      close(fd);
      return error;
    }
  }
  if (truncate_later && ftruncate(fd, 0) != 0) {
    int error = LastError();
    close(fd);
    return error;
  }
  fd_ = fd;
  writable_ = access != Access::kRead;
  return 0;
}

// Closing one duplicate leaves the locks in place while another is still open.
void File::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

int File::Duplicate(File* copy) const {
  if (fd_ < 0) return EBADF;
  int fd_flags = fcntl(fd_, F_GETFD);
  if (fd_flags < 0) return LastError();
  // Close-on-exec belongs to each descriptor and plain F_DUPFD clears it, so the command is chosen
  // to match this one. The 0 asks for the lowest free number.
  int fd = fcntl(fd_, (fd_flags & FD_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
  if (fd < 0) return LastError();
  // Closed only once the new descriptor exists, so a failed duplication leaves `copy` as it was.
  copy->Close();
  copy->fd_ = fd;
  copy->writable_ = writable_;
  return 0;
}

int File::Seek(int64_t offset, Whence whence, int64_t* position) {
  if (int fault = InjectedFault(); fault != 0) return fault;
  int how = whence == Whence::kBegin ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t at = lseek(fd_, static_cast<off_t>(offset), how);
  if (at < 0) return LastError();
  *position = at;
  return 0;
}

int File::Position(int64_t* position) const {
  // Moving by 0 from the current place reports the offset without changing it.
  off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return LastError();
  *position = at;
  return 0;
}

int File::Size(int64_t* size) const {
  if (int fault = InjectedFault(); fault != 0) return fault;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return LastError();
  *size = st.st_size;
  return 0;
}

int File::Truncate(int64_t length) {
  if (int fault = InjectedFault(); fault != 0) return fault;
  if (length < 0) return EINVAL;
  return ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : LastError();
}

int File::Read(void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (int fault = InjectedFault(); fault != 0) return fault;
  auto* at = static_cast<unsigned char*>(buffer);
  while (*done < count) {
    // One read may return less than asked: 100 bytes can arrive as 60 and then 40, the second part
    // landing at offset 60. An error after that still leaves `*done` at the bytes already read.
    ssize_t n = read(fd_, at + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

int File::Write(const void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (int fault = InjectedFault(); fault != 0) return fault;
  const auto* at = static_cast<const unsigned char*>(buffer);
  while (*done < count) {
    ssize_t n = write(fd_, at + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write that moves nothing would otherwise repeat this loop without end.
    if (n == 0) return EIO;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

int File::Sync() {
  if (int fault = InjectedFault(); fault != 0) return fault;
  return fsync(fd_) == 0 ? 0 : LastError();
}

int File::LockRange(int64_t offset, int64_t length) {
  if (fd_ < 0) return EBADF;
  // fcntl needs a writable descriptor for an exclusive lock and a readable one for a shared lock.
  return RangeLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, length);
}

int File::UnlockRange(int64_t offset, int64_t length) {
  if (fd_ < 0) return EBADF;
  return RangeLock(fd_, F_UNLCK, offset, length);
}

}  // namespace solvane::platform
