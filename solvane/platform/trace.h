// Debug trace lines, written to standard error only when SOLVANE_TRACE is set.
#ifndef SOLVANE_PLATFORM_TRACE_H_
#define SOLVANE_PLATFORM_TRACE_H_

#include <string>
#include <string_view>

namespace solvane::platform {

bool TraceEnabled();
// One line; the newline is added. Safe from any thread.
void Trace(std::string_view line);
// Messages the SDK always shows the operator (listener failures): standard error, one line.
void Report(std::string_view line);
// The system's text for an errno value ("No such file or directory").
std::string ErrorText(int error);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_TRACE_H_
