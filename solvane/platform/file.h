// Local files: the only place the SDK touches file descriptors and file locks.
#ifndef SOLVANE_PLATFORM_FILE_H_
#define SOLVANE_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace solvane::platform {

// Owns one open file description; movable, not copyable. Results are 0 or an errno value.
//
// Two kinds of lock, which the kernel keeps apart: a whole-file lock (flock) that stands for a
// sharing mode, and byte-range locks (open-file-description fcntl locks). Both belong to the open
// file description, not to the process, so a second open from this same process conflicts with
// the first just as another process would; a duplicate shares the description and its locks.
class File {
 public:
  enum class Access { kRead, kWrite, kReadWrite };
  enum class Disposition { kOpenExisting, kCreateTruncate, kOpenOrCreate };
  enum class Whence { kBegin, kCurrent, kEnd };
  enum class WholeLock { kNone, kShared, kExclusive };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a regular file (a directory is refused with EISDIR). `lock` is taken without waiting
  // (EWOULDBLOCK when another open holds a conflicting one) before anything changes the file:
  // a create-truncate that cannot get its lock leaves the content alone.
  int Open(const std::filesystem::path& path, Access access, Disposition disposition,
           WholeLock lock, bool inheritable);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // A second descriptor on the same open file description (shared position and locks), with
  // this one's inheritability.
  int Duplicate(File* copy) const;

  int Seek(int64_t offset, Whence whence, int64_t* position);
  int Position(int64_t* position) const;
  int Size(int64_t* size) const;
  int Truncate(int64_t length);
  // Fill `count` bytes unless the file ends first; `*done` says how many moved.
  int Read(void* buffer, size_t count, size_t* done);
  int Write(const void* buffer, size_t count, size_t* done);
  int Sync();

  // Byte-range locks, without waiting. Exclusive when the file is open for writing; a file open
  // only for reading can hold only a shared range lock, which still keeps writers' locks out.
  int LockRange(int64_t offset, int64_t length);
  int UnlockRange(int64_t offset, int64_t length);

 private:
  int fd_ = -1;
  bool writable_ = false;
};

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_FILE_H_
