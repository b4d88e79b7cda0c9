/*
 * Counts starts and stops under one mutex; only a start from 0 does the set-up, so starting again
 * after the last stop repeats it.
 */
#include "solvane/sdk/lifecycle.h"

#include <cstdlib>
#include <vector>

#include "solvane/platform/process.h"
#include "solvane/sdk/settings.h"

namespace solvane::sdk {

namespace {

std::mutex lifecycle_mu;
int start_count = 0;  // guarded by lifecycle_mu

// A function-local static, built on first use, because hooks are added from static initialisers in
// other files, whose order is not fixed.
std::vector<std::function<void()>>& StartHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

}  // namespace

void AddStartHook(std::function<void()> hook) {
  std::lock_guard lock(lifecycle_mu);
  StartHooks().push_back(std::move(hook));
}

void Start() {
  std::lock_guard lock(lifecycle_mu);
  if (start_count++ > 0) return;
  InstallSettings(ReadSettings());
  // Hooks run after the install so that they can override settings.
  for (const auto& hook : StartHooks()) hook();
  std::srand(static_cast<unsigned>(platform::WallClockSeconds()));
}

int Stop() {
  std::lock_guard lock(lifecycle_mu);
  if (start_count > 0) --start_count;
  return 0;
}

bool IsStarted() {
  std::lock_guard lock(lifecycle_mu);
  return start_count > 0;
}

std::mutex& SdkLock() {
  static std::mutex mu;
  return mu;
}

int Random() { return std::rand(); }

}  // namespace solvane::sdk
