/*
 * Writes whole lines to standard error, holding one mutex from write to flush so that lines from
 * different threads do not mix.
 */
#include "solvane/platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace solvane::platform {

namespace {
std::mutex trace_mu;

void WriteLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(trace_mu);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

bool TraceEnabled() {
  const char* value = std::getenv("SOLVANE_TRACE");
  // A variable set to empty text counts as off.
  return value != nullptr && *value != '\0';
}

void Trace(std::string_view line) {
  if (TraceEnabled()) WriteLine(line);
}

void Report(std::string_view line) { WriteLine(line); }

std::string ErrorText(int error) {
  // -1 is no errno value; CClientPeer::Send returns it when the connection is closed or lost.
  if (error == -1) return "the connection is closed";
  char buffer[256];
  // The GNU strerror_r: it returns the text, which need not be in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace solvane::platform
