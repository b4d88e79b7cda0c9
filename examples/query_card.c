/* query_card: reads what a card reports of itself and, given a second argument, sets its volume.
 *
 *   query_card CARD_IP [VOLUME]
 *
 * Each Net_ call below is a whole conversation with the card: it connects to the card's command
 * port, logs in, runs its command and closes, so there is no connection to keep. */
#include <stdio.h>
#include <stdlib.h>

#include "solvane.h"

#include "common.h"

/* Prints the card's state; sets the volume first when `new_volume` is not null. 0 on success. */
static int query(const char* ip, const char* new_volume) {
  uint16_t type = 0, width = 0, height = 0;
  int32_t r = Net_GetScreeninfo(ip, &type, &width, &height);
  if (r != RESULT_OK) {
    report_failure("Net_GetScreeninfo", r);
    return 1;
  }
  printf("screen      %u x %u, controller type 0x%04x\n", width, height, type);

  char firmware_time[128], firmware_version[128]; /* text outputs take 128 bytes */
  r = Net_GetFirmwareinfo(ip, firmware_time, firmware_version);
  if (r != RESULT_OK) {
    report_failure("Net_GetFirmwareinfo", r);
    return 1;
  }
  printf("firmware    %s of %s\n", firmware_version, firmware_time);

  /* Mode 0 is one fixed brightness in values[0]; other modes give one value per half hour. */
  uint8_t mode = 0, values[48] = {0};
  r = Net_GetBrightness(ip, &mode, values);
  if (r != RESULT_OK) {
    report_failure("Net_GetBrightness", r);
    return 1;
  }
  if (mode == 0) {
    printf("brightness  %u\n", values[0]);
  } else {
    printf("brightness  per half hour, %u at midnight\n", values[0]);
  }

  uint8_t power = 0;
  r = Net_GetOnoff(ip, &power);
  if (r != RESULT_OK) {
    report_failure("Net_GetOnoff", r);
    return 1;
  }
  printf("screen is   %s\n", power ? "on" : "off");

  if (new_volume != NULL) {
    char* end = NULL;
    long wanted = strtol(new_volume, &end, 10);
    if (*new_volume == '\0' || *end != '\0' || wanted < 0 || wanted > 255) {
      fprintf(stderr, "VOLUME must be a number from 0 to 255, not %s\n", new_volume);
      return 1;
    }
    r = Net_SetVolume(ip, (int32_t)wanted);
    if (r != RESULT_OK) {
      report_failure("Net_SetVolume", r);
      return 1;
    }
  }
  /* The card keeps what it is told: after a set, this reads the new value back. */
  uint8_t volume = 0;
  r = Net_GetVolume(ip, &volume);
  if (r != RESULT_OK) {
    report_failure("Net_GetVolume", r);
    return 1;
  }
  printf("volume      %u\n", volume);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s CARD_IP [VOLUME]\n", argv[0]);
    return 2;
  }
  Sdk_Init(); /* once, before any other export */
  int status = query(argv[1], argc == 3 ? argv[2] : NULL);
  Sdk_Release();
  return status;
}
