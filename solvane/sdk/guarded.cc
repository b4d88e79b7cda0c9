#include "solvane/sdk/guarded.h"

#include <string>

#include "solvane/platform/trace.h"

namespace solvane::sdk {

void TraceEscaped(const char* what) {
  platform::Trace(std::string("solvane: export failed inside: ") + what);
}

const char* ResultName(int32_t result) {
  switch (result) {
#define SOLVANE_RESULT_NAME(name, value, text) \
  case value:                                  \
    return #name;
    SOLVANE_RESULT_CODES(SOLVANE_RESULT_NAME)
#undef SOLVANE_RESULT_NAME
  }
  return "card reason code";
}

}  // namespace solvane::sdk
