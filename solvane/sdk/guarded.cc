/*
 * Records an escaped exception as a cause with code RESULT_INTERNAL_ERROR.
 */
#include "solvane/sdk/guarded.h"

#include <string>

namespace solvane::sdk {

void NoteEscaped(const char* what) {
  Fail(RESULT_INTERNAL_ERROR, std::string("export failed inside: ") + what);
}

}  // namespace solvane::sdk
