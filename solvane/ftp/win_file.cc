/*
 * Turns a packed flag word into access, creation and lock choices for one platform::File, then
 * passes reads, writes, seeks and range locks on to it. The errno results underneath are reduced
 * to counts, positions and booleans; only Open keeps its code, which error_text puts into words.
 */
#include "solvane/ftp/win_file.h"

#include <cerrno>

#include "solvane/platform/trace.h"

namespace solvane::ftp {

using platform::File;

std::unique_ptr<CWinFile> CWinFile::Duplicate() const {
  if (!file_.IsOpen()) return nullptr;
  auto copy = std::make_unique<CWinFile>();
  // Both objects share one position afterwards, so a seek or read through either moves the other.
  if (file_.Duplicate(&copy->file_) != 0) return nullptr;
  copy->path_ = path_;
  return copy;
}

int64_t CWinFile::Seek(int64_t offset, SeekOrigin origin) {
  File::Whence whence = origin == SeekOrigin::kBegin     ? File::Whence::kBegin
                        : origin == SeekOrigin::kCurrent ? File::Whence::kCurrent
                                                         : File::Whence::kEnd;
  int64_t position = -1;
  if (file_.Seek(offset, whence, &position) != 0) return -1;
  return position;
}

bool CWinFile::SetLength(int64_t length) {
  // A failed seek returns -1, which matches a `length` of -1, but Truncate refuses negative
  // lengths, so the result is still false.
  if (Seek(length, SeekOrigin::kBegin) != length) return false;
  return file_.Truncate(length) == 0;
}

int64_t CWinFile::GetLength() const {
  int64_t size = 0;
  return file_.Size(&size) == 0 ? size : 0;
}

int64_t CWinFile::GetPosition() const {
  int64_t position = 0;
  return file_.Position(&position) == 0 ? position : 0;
}

size_t CWinFile::Read(void* buffer, size_t count) {
  if (count == 0 || buffer == nullptr) return 0;
  size_t done = 0;
  return file_.Read(buffer, count, &done) == 0 ? done : 0;
}

size_t CWinFile::Write(const void* buffer, size_t count) {
  if (count == 0 || buffer == nullptr) return 0;
  size_t done = 0;
  file_.Write(buffer, count, &done);  // a failure part-way still reports what reached the file
  return done;
}

bool CWinFile::LockRange(int64_t offset, int64_t length) {
  return file_.LockRange(offset, length) == 0;
}

bool CWinFile::UnlockRange(int64_t offset, int64_t length) {
  return file_.UnlockRange(offset, length) == 0;
}

bool CWinFile::Open(const std::filesystem::path& path, uint32_t flags) {
  const uint32_t access_bits = flags & 0x3;
  const uint32_t sharing = flags & 0x70;
  // Sharing values 0x50 to 0x70 name no mode. An object that is already open keeps its file and
  // path_.
  if (access_bits == 3 || sharing > kFileShareAll || file_.IsOpen()) {
    open_error_ = EINVAL;
    return false;
  }
  const File::Access access = access_bits == kFileRead    ? File::Access::kRead
                              : access_bits == kFileWrite ? File::Access::kWrite
                                                          : File::Access::kReadWrite;
  File::Disposition disposition = File::Disposition::kOpenExisting;
  if ((flags & kFileCreate) != 0) {
    // kFileNoTruncate is looked at only beside kFileCreate; alone it still requires an existing
    // file.
    disposition = (flags & kFileNoTruncate) != 0 ? File::Disposition::kOpenOrCreate
                                                 : File::Disposition::kCreateTruncate;
  }
  // kFileOpenSharedRead has sharing 0x40 and takes a shared lock, so several can coexist. Sharing
  // 0x20 with write access, flags 0x21, takes an exclusive one.
  const bool shared =
      sharing == kFileShareAll || (sharing == kFileShareRead && access == File::Access::kRead);
  const File::WholeLock lock = shared ? File::WholeLock::kShared : File::WholeLock::kExclusive;
  // Stored before the attempt, so path() names the file even when opening it fails.
  path_ = path;
  open_error_ = file_.Open(path, access, disposition, lock, (flags & kFileNoInherit) == 0);
  return open_error_ == 0;
}

std::string CWinFile::error_text() const { return platform::ErrorText(open_error_); }

bool CWinFile::Flush() { return file_.IsOpen() && file_.Sync() == 0; }

void CWinFile::Close() { file_.Close(); }

}  // namespace solvane::ftp
