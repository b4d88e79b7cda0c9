// The shell around every export: no exception reaches the host.
#ifndef SOLVANE_SDK_GUARDED_H_
#define SOLVANE_SDK_GUARDED_H_

#include <exception>
#include <type_traits>

#include "solvane.h"

namespace solvane::sdk {

// Traces one line for an exception that escaped an export (when SOLVANE_TRACE is set).
void TraceEscaped(const char* what);

// Runs `body` and returns its result; an exception that escapes becomes `on_failure`.
template <class Body, class R = std::invoke_result_t<Body>>
R Guarded(Body&& body, R on_failure) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    TraceEscaped(e.what());
  } catch (...) {
    TraceEscaped("unknown exception");
  }
  return on_failure;
}

// The common case: an export that returns a result code.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
  return Guarded(std::forward<Body>(body), static_cast<int32_t>(RESULT_INTERNAL_ERROR));
}

// A void export.
template <class Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    TraceEscaped(e.what());
  } catch (...) {
    TraceEscaped("unknown exception");
  }
}

// The name of a result code ("RESULT_NO_REPLY"), or "card reason code" for any other value.
const char* ResultName(int32_t result);

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_GUARDED_H_
