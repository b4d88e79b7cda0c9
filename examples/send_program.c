/* send_program: composes a program of a picture, a rich-text document and a clock, sends it to
 * a card and shows the upload's progress until the card plays it.
 *
 *   send_program CARD_IP PICTURE DOCUMENT WORKING_DIR
 *
 * PICTURE is any common image file, DOCUMENT a text or RTF file (one picture per page), and
 * WORKING_DIR a folder where the SDK writes the program's documents and prepared pictures before
 * they are uploaded to the card's FTP service. The left two thirds of the screen show the
 * picture, then the document's pages; the right third an analogue clock. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "solvane.h"

#include "common.h"

enum { kStorageSd = 1, kHoldSeconds = 5, kAllWeek = 0x7F };
/* How long the upload may take, and then its cancel. */
enum { kGiveUpAfterSeconds = 300, kCancelSeconds = 30 };

static void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + now.tv_nsec / 1e9;
}

/* The playlist of one program at the screen's size, or null. The playlist owns everything added
 * to it: destroying it frees the program and the areas too. */
static KZ_Playlist* compose(int width, int height, const char* picture, const char* document) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(width, height);
  int text_width = width * 2 / 3;
  KZ_Area* pictures = KZ_CreatePicArea(0, 0, text_width, height, 0, 0, 0);
  /* An analogue clock in the default style, hands red, green and blue (0x00RRGGBB). */
  KZ_Area* clock =
      KZ_CreateClockStyleArea(text_width, 0, width - text_width, height, 0, 0, 0, u"", u"", 0, 0, 0,
                              0, 0, 0, 0, 0, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 0, 0, 0, 1);
  solvane_char16* picture16 = utf16_from_utf8(picture);
  solvane_char16* document16 = utf16_from_utf8(document);
  int ok = playlist && program && pictures && clock && picture16 && document16;
  if (ok) {
    /* Effect 0 (shown at once), speed 0, each page held kHoldSeconds. */
    KZ_PicAreaAddImageUnit(pictures, picture16, 0, 0, kHoldSeconds);
    KZ_PicAreaAddRtfUnit(pictures, document16, 0, 0, kHoldSeconds);
    KZ_ProgramAddArea(program, pictures);
    KZ_ProgramAddArea(program, clock);
    /* Play mode 0 with no time limit, no date or daily window, every day of the week. */
    KZ_PlaylistAddProgram(playlist, program, 0, 0, NULL, NULL, NULL, NULL, kAllWeek);
  } else {
    /* Nothing was handed to a parent yet, so each object is freed on its own. */
    KZ_DestroyPlaylist(clock);
    KZ_DestroyPlaylist(pictures);
    KZ_DestroyPlaylist(program);
    KZ_DestroyPlaylist(playlist);
    playlist = NULL;
  }
  free(picture16);
  free(document16);
  return playlist;
}

/* Polls the job until it ends and returns its final result. Past its deadline it is cancelled. */
static int32_t follow(Net_SendJob* job) {
  int last_overall = -1, last_file = -1;
  int cancelled = 0;
  double deadline = seconds_now() + kGiveUpAfterSeconds;
  for (;;) {
    int32_t final_result = 0;
    int32_t state = Net_GetSendResult(job, &final_result);
    if (state == RESULT_OK) return final_result; /* ended: its result is kept for us */
    if (state != RESULT_PENDING) return state;
    int32_t overall = 0, file = 0;
    if (Net_GetSendProcess(job, &overall, &file) == RESULT_OK &&
        (overall != last_overall || file != last_file)) {
      printf("upload %3d%%  (current file %3d%%)\n", (int)overall, (int)file);
      fflush(stdout);
      last_overall = overall;
      last_file = file;
    }
    if (seconds_now() > deadline) {
      if (cancelled) {
        fprintf(stderr, "the job did not end within %d s of its cancel\n", kCancelSeconds);
        return RESULT_CANCELLED;
      }
      fprintf(stderr, "no end after %d s: cancelling\n", kGiveUpAfterSeconds);
      Net_CancelSend(job); /* the job then ends with RESULT_CANCELLED */
      cancelled = 1;
      deadline += kCancelSeconds;
    }
    sleep_ms(100);
  }
}

static int send_program(const char* ip, const char* picture, const char* document,
                        const char* working_dir) {
  uint16_t type = 0, width = 0, height = 0;
  int32_t r = Net_GetScreeninfo(ip, &type, &width, &height);
  if (r != RESULT_OK) {
    report_failure("Net_GetScreeninfo", r);
    return 1;
  }
  KZ_Playlist* playlist = compose(width, height, picture, document);
  solvane_char16* dir16 = utf16_from_utf8(working_dir);
  if (playlist == NULL || dir16 == NULL) {
    fprintf(stderr, "composing the program failed: out of memory\n");
    KZ_DestroyPlaylist(playlist);
    free(dir16);
    return 1;
  }
  /* Writes the documents, checks the card's storage and FTP login, then uploads on a thread of
   * its own: the call returns as soon as the upload has started. */
  Net_SendJob* job = Net_SendPrograms(ip, kStorageSd, playlist, dir16, &r);
  if (job == NULL) {
    report_failure("Net_SendPrograms", r);
  } else {
    r = follow(job);
    if (r != RESULT_OK) report_failure("the delivery", r);
  }
  /* Its files were written before Net_SendPrograms returned: the job needs the playlist no more. */
  KZ_DestroyPlaylist(playlist);
  free(dir16);
  if (r != RESULT_OK) return 1;
  printf("delivered: the card plays the program (%u x %u)\n", width, height);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s CARD_IP PICTURE DOCUMENT WORKING_DIR\n", argv[0]);
    return 2;
  }
  Sdk_Init();
  int status = send_program(argv[1], argv[2], argv[3], argv[4]);
  Sdk_Release();
  return status;
}
