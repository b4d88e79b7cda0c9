/*
 * Wraps C library and Linux process calls in standard C++ values, so callers see a missing
 * variable or path as an empty result.
 */
#include "solvane/platform/process.h"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include <sys/syscall.h>
#include <unistd.h>

namespace solvane::platform {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  // The link names the running binary whatever the working directory is; the error_code overload
  // returns a failure instead of throwing.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's struct, where localtime would share one static buffer between threads.
  localtime_r(&now, &local);
  return local;
}

int64_t CurrentThreadId() { return static_cast<int64_t>(syscall(SYS_gettid)); }

int64_t CurrentProcessId() { return static_cast<int64_t>(getpid()); }

}  // namespace solvane::platform
