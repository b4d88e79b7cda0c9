/* A host outside the SDK's tree: reads a card's volume, then sends it a program of a text page
 * and a clock, which only works when the SDK found its two renderers beside itself.
 *   host CARD_IP DOCUMENT WORKING_DIR */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "solvane.h"

/* Command-line text is ASCII here; the composition exports take UTF-16. */
static solvane_char16* widen(const char* text) {
  size_t n = strlen(text);
  solvane_char16* out = calloc(n + 1, sizeof *out);
  for (size_t i = 0; out != NULL && i < n; ++i) out[i] = (unsigned char)text[i];
  return out;
}

static int32_t deliver(const char* ip, const char* document, const char* dir) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(256, 128);
  KZ_Area* text = KZ_CreatePicArea(0, 0, 192, 128, 0, 0, 0);
  KZ_Area* clock = KZ_CreateClockStyleArea(192, 0, 64, 64, 0, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, 0,
                                           0, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 0, 0, 0, 1);
  solvane_char16 *document16 = widen(document), *dir16 = widen(dir);
  int32_t result = RESULT_INTERNAL_ERROR;
  if (playlist && program && text && clock && document16 && dir16) {
    KZ_PicAreaAddRtfUnit(text, document16, 0, 0, 5);
    KZ_ProgramAddArea(program, text);
    KZ_ProgramAddArea(program, clock);
    KZ_PlaylistAddProgram(playlist, program, 0, 0, NULL, NULL, NULL, NULL, 0x7F);
    Net_SendJob* job = Net_SendPrograms(ip, 1, playlist, dir16, &result);
    for (int tries = 0; job != NULL && tries < 600; ++tries) { /* at most a minute */
      int32_t state = Net_GetSendResult(job, &result);
      if (state != RESULT_PENDING) {
        if (state != RESULT_OK) result = state;
        break;
      }
      result = RESULT_PENDING;
      struct timespec pause = {0, 100000000L};
      nanosleep(&pause, NULL);
    }
  }
  /* A child that was added belongs to its parent, and destroying it alone is ignored. */
  KZ_DestroyPlaylist(clock);
  KZ_DestroyPlaylist(text);
  KZ_DestroyPlaylist(program);
  KZ_DestroyPlaylist(playlist);
  free(document16);
  free(dir16);
  return result;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s CARD_IP DOCUMENT WORKING_DIR\n", argv[0]);
    return 2;
  }
  Sdk_Init();
  int32_t version = Sdk_GetVersion();
  printf("version %d.%d.%d\n", (int)(version >> 16), (int)(version >> 8 & 0xFF),
         (int)(version & 0xFF));
  uint8_t volume = 0;
  int32_t r = Net_GetVolume(argv[1], &volume);
  if (r == RESULT_OK) {
    printf("volume %u\n", volume);
    r = deliver(argv[1], argv[2], argv[3]);
    printf("delivery %d\n", (int)r);
  } else {
    printf("Net_GetVolume failed: %d\n", (int)r);
  }
  Sdk_Release();
  return r == RESULT_OK ? 0 : 1;
}
