/* A host written in C: the public header compiles as C and the library links and runs. */
#include <stdio.h>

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
  return 0;
}
