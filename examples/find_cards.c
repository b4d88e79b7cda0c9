/* find_cards: lists the cards on the local network.
 *
 *   find_cards [SECONDS]
 *
 * The search is a UDP broadcast from every network interface of this host that is up, so it
 * finds the cards on the host's own network segments (routers do not pass broadcasts on). A card
 * answers whatever its address, even one outside the host's subnet: that is how a new card with
 * an unknown address is found, and then given one with Net_SetStaticip. */
#include <stdio.h>
#include <stdlib.h>

#include "solvane.h"

enum { kMaxCards = 64 };

int main(int argc, char** argv) {
  long seconds = 3;
  char* end = NULL;
  if (argc > 2 ||
      (argc == 2 && ((seconds = strtol(argv[1], &end, 10)) < 1 || seconds > 60 || *end != '\0'))) {
    fprintf(stderr, "usage: %s [SECONDS (1 to 60, 3 by default)]\n", argv[0]);
    return 2;
  }
  Sdk_Init();
  /* The Ex form is told how many entries fit; cards beyond that are not reported. */
  static CardSearchEntry cards[kMaxCards];
  int32_t found = Net_SearchCardsEx(cards, kMaxCards, (int32_t)seconds);
  for (int32_t i = 0; i < found; ++i) {
    char id[33];
    for (int k = 0; k < 16; ++k) snprintf(id + 2 * k, 3, "%02x", cards[i].card_id[k]);
    /* The name is 16 bytes, zero-padded, and not terminated when it uses all 16. */
    printf("%s  %-15s  %.16s\n", id, cards[i].ip, (const char*)cards[i].card_name);
  }
  Sdk_Release();
  if (found == 0) {
    fprintf(stderr, "no card answered within %ld s\n", seconds);
    return 1;
  }
  printf("%d card%s found\n", (int)found, found == 1 ? "" : "s");
  return 0;
}
