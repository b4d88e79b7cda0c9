// CWinFile: the local file under every upload source, download target and digest.
#ifndef SOLVANE_FTP_WIN_FILE_H_
#define SOLVANE_FTP_WIN_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "solvane/platform/file.h"

namespace solvane::ftp {

// Open flags. Access is bits 0-1, sharing bits 4-6; the rest choose inheritance and creation.
inline constexpr uint32_t kFileRead = 0x0;
inline constexpr uint32_t kFileWrite = 0x1;
inline constexpr uint32_t kFileReadWrite = 0x2;
inline constexpr uint32_t kFileShareNone = 0x10;  // 0x00 means the same
inline constexpr uint32_t kFileShareRead = 0x20;
inline constexpr uint32_t kFileShareWrite = 0x30;
inline constexpr uint32_t kFileShareAll = 0x40;
inline constexpr uint32_t kFileNoInherit = 0x80;
inline constexpr uint32_t kFileCreate = 0x1000;  // alone: create, truncating an existing file
inline constexpr uint32_t kFileNoTruncate =
    0x2000;  // with kFileCreate: open or create, keep content

// The combinations the SDK uses.
inline constexpr uint32_t kFileOpenSharedRead = kFileRead | kFileShareAll;  // upload source
inline constexpr uint32_t kFileOpenExclusiveRead = kFileRead;               // digest, local size
inline constexpr uint32_t kFileOpenNewDownload = kFileCreate | kFileWrite;
inline constexpr uint32_t kFileOpenResumedDownload = kFileCreate | kFileNoTruncate | kFileWrite;

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// One local file, POSIX underneath. A sharing mode becomes a whole-file lock: "share read and
// write" and "share read" on a read-only open take a shared lock, every other mode an exclusive
// one, so an exclusive open refuses and is refused by any other open of the same file (in this
// process or another that locks). Range locks are byte-range locks on the same open file.
// Not thread-safe: one thread uses an object at a time.
class CWinFile {
 public:
  CWinFile() = default;
  virtual ~CWinFile() = default;
  CWinFile(const CWinFile&) = delete;
  CWinFile& operator=(const CWinFile&) = delete;

  // A second object on the same open file (shared position and locks); null when this one is
  // closed or the descriptor cannot be duplicated.
  virtual std::unique_ptr<CWinFile> Duplicate() const;
  // The new position, or -1 when the move fails (closed, or before the start).
  virtual int64_t Seek(int64_t offset, SeekOrigin origin);
  // Moves to `length` and ends the file there.
  virtual bool SetLength(int64_t length);
  // 0 when the size cannot be read.
  virtual int64_t GetLength() const;
  // 0 when closed.
  virtual int64_t GetPosition() const;
  // Bytes read; fewer than `count` only at the end of the file; 0 on error.
  virtual size_t Read(void* buffer, size_t count);
  // Bytes written; 0 for a count of 0 or a null buffer.
  virtual size_t Write(const void* buffer, size_t count);
  virtual bool LockRange(int64_t offset, int64_t length);
  virtual bool UnlockRange(int64_t offset, int64_t length);
  // False, without touching the file, for invalid access (3) or sharing (above 0x40) bits, and
  // when this object is already open. The path is kept whole, however long.
  virtual bool Open(const std::filesystem::path& path, uint32_t flags);
  virtual bool Flush();
  virtual void Close();

  bool IsOpen() const { return file_.IsOpen(); }
  // The path given to the last Open.
  const std::filesystem::path& path() const { return path_; }
  // Why the last Open failed, as the system says it ("No such file or directory").
  std::string error_text() const;

 private:
  platform::File file_;
  std::filesystem::path path_;
  int open_error_ = 0;
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_WIN_FILE_H_
