// What the SDK learns from the process it runs in: its environment and its executable.
#ifndef SOLVANE_PLATFORM_PROCESS_H_
#define SOLVANE_PLATFORM_PROCESS_H_

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace solvane::platform {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// The directory that holds the host program's executable; empty when it cannot be found.
std::filesystem::path ExecutableDir();

// Seconds since the epoch, for seeding and time stamps.
int64_t WallClockSeconds();

// The host's local time now, broken down.
std::tm LocalTimeNow();

// The calling thread's and the process's numeric ids, as the system shows them.
int64_t CurrentThreadId();
int64_t CurrentProcessId();

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_PROCESS_H_
