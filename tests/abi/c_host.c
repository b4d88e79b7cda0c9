/* A host written in C: the public header compiles as C and the library links and runs. */
#include <stdio.h>
#include <string.h>

#include "solvane.h"

int main(void) {
  Sdk_Init();
  Sdk_Init();
  int32_t first = Sdk_Release();
  int32_t last = Sdk_Release();
  if (first != RESULT_OK || last != RESULT_OK) {
    fprintf(stderr, "Sdk_Release returned %d, %d\n", (int)first, (int)last);
    return 1;
  }
  if (RESULT_NO_REPLY != 257 || RESULT_FTP_LOGIN_FAILED != 271) {
    fprintf(stderr, "result codes moved\n");
    return 1;
  }
  if (Sdk_GetVersion() != SOLVANE_VERSION) {
    fprintf(stderr, "library version %#x, header %#x\n", (unsigned)Sdk_GetVersion(),
            (unsigned)SOLVANE_VERSION);
    return 1;
  }
#ifdef EXPECT_VERSION_MAJOR /* the version the build system names, when it names one */
  if (SOLVANE_VERSION_MAJOR != EXPECT_VERSION_MAJOR ||
      SOLVANE_VERSION_MINOR != EXPECT_VERSION_MINOR ||
      SOLVANE_VERSION_PATCH != EXPECT_VERSION_PATCH) {
    fprintf(stderr, "header version %d.%d.%d, project version %d.%d.%d\n", SOLVANE_VERSION_MAJOR,
            SOLVANE_VERSION_MINOR, SOLVANE_VERSION_PATCH, EXPECT_VERSION_MAJOR,
            EXPECT_VERSION_MINOR, EXPECT_VERSION_PATCH);
    return 1;
  }
#endif
  if (strcmp(Sdk_GetResultName(RESULT_NO_REPLY), "RESULT_NO_REPLY") != 0) {
    fprintf(stderr, "name of 257: %s\n", Sdk_GetResultName(RESULT_NO_REPLY));
    return 1;
  }
  return 0;
}
