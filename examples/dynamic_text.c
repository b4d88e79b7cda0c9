/* dynamic_text: shows live text pages in a strip across the top of a card's screen.
 *
 *   dynamic_text CARD_IP TEXT [TEXT...]
 *
 * A dynamic area is drawn by the card over whatever program it plays, and is replaced at once by
 * the next update of the same area number: the way to show a queue number, a departure time or a
 * price that changes by the minute without sending a program. Each TEXT is one page. */
#include <stdio.h>
#include <stdlib.h>

#include "solvane.h"

#include "common.h"

enum { kAreaNumber = 1, kStripHeight = 32 };

static int show(const char* ip, int pages, char** texts) {
  uint16_t type = 0, width = 0, height = 0;
  int32_t r = Net_GetScreeninfo(ip, &type, &width, &height);
  if (r != RESULT_OK) {
    report_failure("Net_GetScreeninfo", r);
    return 1;
  }
  /* Area 1, the full width, kStripHeight rows high, holding pages of styled text (kind 1). */
  KZ_DynamicArea* area =
      KZ_CreateDynamicArea(kAreaNumber, 0, 0, width, kStripHeight, 0, 0, 0, 0, 0, 0, 1, 0);
  if (area == NULL) {
    fprintf(stderr, "KZ_CreateDynamicArea failed: out of memory\n");
    return 1;
  }
  int status = 0;
  for (int i = 0; i < pages && status == 0; ++i) {
    solvane_char16* text = utf16_from_utf8(texts[i]);
    /* Yellow text (colours are 0x00BBGGRR) in 16-pixel SimSun on black; no style switches. */
    if (text == NULL || KZ_DynamicAreaAddStrPage(area, i, 0, 0, 0x000000, 0, 0, 0, 0, 0, 0, text,
                                                 0x0000FFFF, u"SimSun", 16) == 0) {
      fprintf(stderr, "KZ_DynamicAreaAddStrPage failed for page %d\n", i);
      status = 1;
    }
    free(text);
  }
  if (status == 0) {
    r = Net_UpdateDynamicArea(ip, area);
    if (r != RESULT_OK) {
      report_failure("Net_UpdateDynamicArea", r);
      status = 1;
    } else {
      printf("area %d: %d page%s shown, %u x %d at the top\n", kAreaNumber, pages,
             pages == 1 ? "" : "s", width, kStripHeight);
    }
  }
  KZ_DestroyDynamic(area); /* the card has its own copy now */
  return status;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s CARD_IP TEXT [TEXT...]\n", argv[0]);
    return 2;
  }
  Sdk_Init();
  int status = show(argv[1], argc - 2, argv + 2);
  Sdk_Release();
  return status;
}
