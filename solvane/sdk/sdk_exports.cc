// The lifecycle exports, and what the SDK says about itself and its results.
#include "solvane.h"

#include "solvane/sdk/guarded.h"
#include "solvane/sdk/last_error.h"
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

// The four below never fail and never touch the last error: a host reads them while it
// reports a failure.

SOLVANE_API const char* SOLVANE_CALL Sdk_GetResultName(int32_t code) {
  return solvane::sdk::ResultName(code);
}

SOLVANE_API const char* SOLVANE_CALL Sdk_GetResultText(int32_t code) {
  return solvane::sdk::ResultText(code);
}

SOLVANE_API int32_t SOLVANE_CALL Sdk_GetLastError(char* buffer, int32_t capacity) {
  return solvane::sdk::CopyOut(solvane::sdk::LastError(), buffer, capacity);
}

SOLVANE_API int32_t SOLVANE_CALL Sdk_GetVersion(void) { return SOLVANE_VERSION; }

}  // extern "C"
