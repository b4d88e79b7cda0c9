// The shell around every export: no exception reaches the host, and a failure leaves its cause
// as the calling thread's last error.
#ifndef SOLVANE_SDK_GUARDED_H_
#define SOLVANE_SDK_GUARDED_H_

#include <exception>
#include <type_traits>

#include "solvane.h"

#include "solvane/sdk/last_error.h"

namespace solvane::sdk {

// Notes and traces an exception that escaped an export.
void NoteEscaped(const char* what);

// An export that returns a handle or a count: `on_failure` is what it returns when it fails.
// Such a failure sets the last error when a cause is known: the code in `*code` when the
// export reports one there (Net_SendPrograms' `result`), or a cause noted on the way.
template <class Body, class R = std::invoke_result_t<Body>>
R Guarded(Body&& body, R on_failure, const int32_t* code = nullptr) noexcept {
  CauseScope scope;
  try {
    R value = body();
    if (value == on_failure) {
      const int32_t reported = code != nullptr ? *code : RESULT_OK;
      if (reported != RESULT_OK || CausesNoted()) scope.Commit(reported);
    }
    return value;
  } catch (const std::exception& e) {
    NoteEscaped(e.what());
  } catch (...) {
    NoteEscaped("unknown exception");
  }
  scope.Commit(RESULT_INTERNAL_ERROR);
  return on_failure;
}

// The common case: an export that returns a result code; every code but RESULT_OK sets the
// last error.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
  CauseScope scope;
  int32_t result = RESULT_INTERNAL_ERROR;
  try {
    result = body();
  } catch (const std::exception& e) {
    NoteEscaped(e.what());
  } catch (...) {
    NoteEscaped("unknown exception");
  }
  if (result != RESULT_OK) scope.Commit(result);
  return result;
}

// A void export: it sets the last error only when a cause was noted (or an exception escaped).
template <class Body>
void GuardedVoid(Body&& body) noexcept {
  CauseScope scope;
  try {
    body();
  } catch (const std::exception& e) {
    NoteEscaped(e.what());
  } catch (...) {
    NoteEscaped("unknown exception");
  }
  if (CausesNoted()) scope.Commit(RESULT_OK);
}

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_GUARDED_H_
