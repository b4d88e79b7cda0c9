// The few OS calls the fleet needs that the platform layer does not offer.
#ifndef SOLVANE_TOOLS_CARDSIM_OS_LIMITS_H_
#define SOLVANE_TOOLS_CARDSIM_OS_LIMITS_H_

#include <cstdint>

namespace solvane::cardsim {

// Raises the process's soft limit of open files to its hard limit; the limit now in force
// goes to `*limit`. False when it could not be read or raised.
bool RaiseOpenFileLimit(uint64_t* limit);

// Lets a socket bound to an address with port 0 take its port only when it connects, so that
// the ports of one source address are shared among destinations instead of reserved per bind.
// Best effort: a kernel without the option binds as usual.
void DeferPortChoice(int descriptor);

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_OS_LIMITS_H_
