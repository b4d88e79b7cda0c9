// The lifecycle exports.
#include "solvane.h"

#include "solvane/sdk/guarded.h"
#include "solvane/sdk/lifecycle.h"

using solvane::sdk::Guarded;
using solvane::sdk::GuardedVoid;

extern "C" {

SOLVANE_API void SOLVANE_CALL Sdk_Init(void) {
  GuardedVoid([] { solvane::sdk::Start(); });
}

SOLVANE_API int32_t SOLVANE_CALL Sdk_Release(void) {
  return Guarded([] { return static_cast<int32_t>(solvane::sdk::Stop()); });
}

}  // extern "C"
