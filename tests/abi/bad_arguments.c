/* A careless host: null pointers, foreign and freed handles, malformed addresses. Every export
 * answers with a result code or a null handle, and nothing crashes. No card listens at the
 * address used, so nothing leaves loopback. */
#include <stdio.h>
#include <string.h>

#include "solvane.h"

/* Counted rather than fatal, so one run reports each mismatch; main turns the count into the exit
   status. */
static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "unexpected: %s\n", what);
    ++failures;
  }
}

int main(void) {
  static const char* kNobody = "127.0.5.254"; /* nothing listens here: refused at once */
  /* Only the address of this matters: cast to the various handle types below, it is readable
     memory that no create function returned. */
  int foreign = 0;
  uint8_t byte = 0;
  uint16_t word = 0;
  char text[128];
  int32_t result = 0;
  Sdk_Init();

  expect(Net_GetVolume(NULL, &byte) == RESULT_INVALID_ARGUMENT, "null address");
  /* Read straight after the failing call, since the text belongs to the latest error. A positive
     result means a message was written to `text`. */
  expect(Sdk_GetLastError(text, sizeof text) > 0 && strstr(text, "address is null") != NULL,
         "the last error names the null address");
  /* The size claims eight bytes that a null pointer cannot hold, so the answer must be -1 rather
     than a write. */
  expect(Sdk_GetLastError(NULL, 8) == -1, "a null buffer with room");
  expect(Net_GetVolume("not an address", &byte) == RESULT_INVALID_ARGUMENT, "bad address");
  /* Nobody listens at this address either, yet the expected code is the argument one: a null
     output has to be noticed before the connection is tried. The next call differs only in its
     valid output and gets RESULT_NO_CONNECTION. */
  expect(Net_GetVolume(kNobody, NULL) == RESULT_INVALID_ARGUMENT, "null output");
  expect(Net_GetVolume(kNobody, &byte) == RESULT_NO_CONNECTION, "no card");
  expect(Sdk_GetLastError(text, sizeof text) > 0 && strstr(text, kNobody) != NULL,
         "the last error names the address nobody listens on");
  /* The other two outputs are valid, so the null text alone must cause the refusal. */
  expect(Net_GetModeinfo(kNobody, &byte, NULL, &word) == RESULT_INVALID_ARGUMENT, "null text");
  expect(Net_AdjustBrightness(kNobody, 0, NULL) == RESULT_INVALID_ARGUMENT, "null table");
  expect(Net_GetIp(NULL, text) == RESULT_INVALID_ARGUMENT, "null identifier");
  expect(Net_SetStaticip(NULL, "1.2.3.4", "255.0.0.0", "1.2.3.1") == RESULT_INVALID_ARGUMENT,
         "null identifier for an address");
  expect(Net_SearchCards(NULL, 0) == 0, "search into nothing");

  /* Server mode without a listener, and with null pointers. */
  static const uint8_t kSomeCard[16] = {1, 2, 3};
  CardListEntry entry;
  expect(Server_GetCardList(NULL) == 0, "card list into nothing");
  expect(Server_GetCardListEx(NULL, 100) == 0, "card list into nothing, with a capacity");
  /* The pointer is good here and only the capacity is wrong; a negative count must not be taken
     for a huge unsigned one. */
  expect(Server_GetCardListEx(&entry, -1) == 0, "negative capacity");
  expect(Server_GetCardDetails(NULL, 5) == 0, "details into nothing");
  /* With valid arguments the absent listener decides the result. The calls after it expect
     RESULT_INVALID_ARGUMENT in the same state, so bad arguments take precedence over the missing
     connection. */
  expect(Server_GetVolume(kSomeCard, &byte) == RESULT_NO_CONNECTION, "no listener");
  expect(Server_GetVolume(NULL, &byte) == RESULT_INVALID_ARGUMENT, "null card identifier");
  expect(Server_GetVolume(kSomeCard, NULL) == RESULT_INVALID_ARGUMENT, "null volume");
  expect(Server_GetModeinfo(kSomeCard, NULL, &word) == RESULT_INVALID_ARGUMENT, "null text");
  expect(Server_AdjustBrightness(kSomeCard, 0, NULL) == RESULT_INVALID_ARGUMENT, "null table");
  expect(Server_SetScreenSize(NULL, 64, 32) == RESULT_INVALID_ARGUMENT, "null identifier");
  Server_Close(); /* without a listener: nothing happens */

  /* Composition with handles that are not what they claim. */
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  /* The composition calls from here to the dynamic area check have their results dropped: what
     they test is that the process survives. The three real handles stay in use until the cleanup
     at the end. */
  KZ_Program* program = KZ_CreateProgram(64, 32);
  KZ_Area* area = KZ_CreatePicArea(0, 0, 64, 32, 0, 0, 0);
  KZ_PicAreaAddImageUnit(area, NULL, 0, 0, 0);
  KZ_PicAreaAddImageUnit((KZ_Area*)&foreign, u"x.png", 0, 0, 0);
  KZ_VideoAreaAddUnit(area, u"clip.mp4", 0, 0); /* a picture area is no video area */
  KZ_ProgramAddArea((KZ_Program*)&foreign, area);
  KZ_ProgramAddArea(program, (KZ_Area*)&foreign);
  /* This is the one valid attachment of the area. It has to come before the repeat below, which
     tests adding an area that a program already holds. */
  KZ_ProgramAddArea(program, area);
  KZ_ProgramAddArea(program, area); /* already has a parent */
  /* Hands the program to the playlist, which the next call relies on: it passes the program where
     a playlist is expected, so it is wrong both in type and in ownership. */
  KZ_PlaylistAddProgram(playlist, program, 0, 0, NULL, NULL, NULL, NULL, 0);
  KZ_DestroyPlaylist(program); /* owned by the playlist: ignored */
  KZ_DestroyPlaylist(&foreign);
  KZ_DestroyPlaylist(NULL);
  expect(KZ_DynamicAreaAddStrPage((KZ_DynamicArea*)playlist, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"x", 0,
                                  u"A", 1) == 0,
         "a playlist is no dynamic area");
  /* RESULT_INVALID_ARGUMENT instead of RESULT_NO_CONNECTION shows that the handle is judged before
     the address is contacted. */
  expect(Net_UpdateDynamicArea(kNobody, (KZ_DynamicArea*)&foreign) == RESULT_INVALID_ARGUMENT,
         "foreign dynamic area");

  /* Delivery with everything wrong in turn. */
  expect(Net_SendPrograms(kNobody, 0, NULL, u"/tmp", &result) == NULL, "null playlist");
  /* The playlist is a real one, so the storage number is what must be refused. The neighbouring
     calls likewise spoil one argument each. */
  expect(Net_SendPrograms(kNobody, 9, playlist, u"/tmp", &result) == NULL, "storage 9");
  expect(Net_SendPrograms(kNobody, 0, playlist, NULL, &result) == NULL, "null directory");
  expect(Net_SendPrograms(kNobody, 0, (KZ_Playlist*)&foreign, u"/tmp", &result) == NULL,
         "foreign playlist");
  /* Both start at 7 so that a write by the failing call would show; `a` is compared afterwards and
     must still be 7. */
  int32_t a = 7, b = 7;
  expect(Net_GetSendProcess((Net_SendJob*)&foreign, &a, &b) == RESULT_NO_SUCH_TASK && a == 7,
         "a job never issued");
  expect(Net_CancelSend(NULL) == RESULT_NO_SUCH_TASK, "cancel nothing");
  expect(Net_GetSendResult((Net_SendJob*)&foreign, &result) == RESULT_NO_SUCH_TASK,
         "the result of a job never issued");
  /* Absent times have a code of their own here, not the general RESULT_INVALID_ARGUMENT. */
  expect(Net_SwitchOnTime(kNobody, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ==
             RESULT_NO_SWITCH_TIME,
         "a schedule without times");
  expect(Net_Update(kNobody, NULL, NULL) == RESULT_INVALID_ARGUMENT, "update without files");

  /* The area went into the program and the program into the playlist, so this is the only destroy
     call made for the three. `playlist` keeps the old address, which the next line passes again. */
  KZ_DestroyPlaylist(playlist);
  KZ_DestroyPlaylist(playlist); /* freed: ignored */
  Sdk_Release();
  if (failures == 0) printf("every bad argument answered with a code\n");
  return failures == 0 ? 0 : 1;
}
