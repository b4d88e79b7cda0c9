/* server_listener: waits for cards to connect in server mode and queries the first one.
 *
 *   server_listener PORT [SECONDS]
 *
 * A card behind NAT cannot be reached at an address; switched to server mode (Net_SetServerMode)
 * it connects out to a listener on the host instead and sends a heartbeat with its identifier
 * every 20 s. Server_ calls name a card by that identifier. The listener runs on threads of the
 * SDK's own, so this program only polls the card list. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "solvane.h"

#include "common.h"

static void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + now.tv_nsec / 1e9;
}

/* Waits up to `seconds` for a card that has sent its heartbeat (until then it has no
 * identifier), then reads its screen and volume. 0 on success. */
static int serve(long seconds) {
  ServerCardDetails card;
  int registered = 0;
  for (double deadline = seconds_now() + seconds; !registered && seconds_now() < deadline;) {
    /* Room for one entry: the oldest connection comes first, and the count says how many. */
    if (Server_GetCardDetails(&card, 1) > 0 && card.registered) {
      registered = 1;
    } else {
      sleep_ms(100);
    }
  }
  if (!registered) {
    fprintf(stderr, "no card connected within %ld s\n", seconds);
    return 1;
  }
  char id[33];
  for (int k = 0; k < 16; ++k) snprintf(id + 2 * k, 3, "%02x", card.card_id[k]);
  printf("card %s \"%.16s\" connected from %s\n", id, (const char*)card.card_name, card.peer_ip);

  uint16_t type = 0, width = 0, height = 0;
  int32_t r = Server_GetScreeninfo(card.card_id, &type, &width, &height);
  if (r != RESULT_OK) {
    report_failure("Server_GetScreeninfo", r);
    return 1;
  }
  uint8_t volume = 0;
  r = Server_GetVolume(card.card_id, &volume);
  if (r != RESULT_OK) {
    report_failure("Server_GetVolume", r);
    return 1;
  }
  printf("screen %u x %u, volume %u\n", width, height, volume);
  return 0;
}

int main(int argc, char** argv) {
  char* end = NULL;
  long port = argc >= 2 ? strtol(argv[1], &end, 10) : 0;
  long seconds = 30;
  if (argc < 2 || argc > 3 || *end != '\0' || port < 1 || port > 65535 ||
      (argc == 3 && ((seconds = strtol(argv[2], &end, 10)) < 1 || *end != '\0'))) {
    fprintf(stderr, "usage: %s PORT [SECONDS (30 by default)]\n", argv[0]);
    return 2;
  }
  Sdk_Init();
  int32_t r = Server_Start((int32_t)port);
  if (r != 0) {
    /* Not a result code: the socket's error number, such as 98 when the port is taken. */
    fprintf(stderr, "Server_Start failed: %s (error %d)\n", strerror((int)r), (int)r);
    Sdk_Release();
    return 1;
  }
  printf("listening on port %ld\n", port);
  fflush(stdout); /* so that whoever starts the cards sees it at once */
  int status = serve(seconds);
  Server_Close(); /* Sdk_Release does not stop the listener */
  Sdk_Release();
  return status;
}
