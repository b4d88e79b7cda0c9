// Start and stop of the SDK, and the state that lives between them.
#ifndef SOLVANE_SDK_LIFECYCLE_H_
#define SOLVANE_SDK_LIFECYCLE_H_

#include <functional>
#include <mutex>

namespace solvane::sdk {

// Counted: the first Start reads the settings, seeds the generator and runs the start hooks;
// later ones only count. The last matching Stop ends it. Returns the release status (0).
void Start();
int Stop();
bool IsStarted();

// The SDK-wide lock: guards only the send-job registries and is never held while waiting for
// the network. It lives for the whole process, so a job finishing after Sdk_Release still
// finds it.
std::mutex& SdkLock();

// Work a subsystem does once at the first Start (binding the converter libraries). Registered
// by the subsystem itself from a static initialiser.
void AddStartHook(std::function<void()> hook);

// The C run-time generator, seeded at Start with the time in whole seconds.
int Random();

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_LIFECYCLE_H_
