// Failures on purpose, for tests that walk every failure path of an operation: the n-th socket
// or file call of the process from the moment of arming fails as the system would have failed
// it. Disarmed, each call costs one relaxed atomic load.
#ifndef SOLVANE_PLATFORM_FAULT_INJECTION_H_
#define SOLVANE_PLATFORM_FAULT_INJECTION_H_

#include <cstdint>

namespace solvane::platform {

// The n-th call from now fails with EIO (n = 1: the next one); 0 disarms. Calls of every thread
// count. Only one failure per arming.
void ArmFault(uint64_t n);
// The socket and file calls made since the last ArmFault.
uint64_t CallsSinceArmed();

// What each socket and file call asks first: EIO when it is the call to fail, else 0.
int InjectedFault();

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_FAULT_INJECTION_H_
