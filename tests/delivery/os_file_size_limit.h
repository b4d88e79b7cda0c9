// A full disk for one process: every write past a size fails, as ENOSPC would.
#ifndef SOLVANE_TESTS_DELIVERY_OS_FILE_SIZE_LIMIT_H_
#define SOLVANE_TESTS_DELIVERY_OS_FILE_SIZE_LIMIT_H_

#include <cstdint>

namespace solvane::testing_support {

// Lowers the process's file size limit for its lifetime; writes past it fail with EFBIG
// instead of raising SIGXFSZ. Use only while no other thread of the test writes files.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool applied() const { return applied_; }

 private:
  uint64_t old_soft_ = 0;
  bool applied_ = false;
};

}  // namespace solvane::testing_support

#endif  // SOLVANE_TESTS_DELIVERY_OS_FILE_SIZE_LIMIT_H_
