/* What the examples share: turning command-line text into the UTF-16 the composition exports
 * take, and saying why a call failed. Copy this file along with an example. */
#ifndef SOLVANE_EXAMPLES_COMMON_H_
#define SOLVANE_EXAMPLES_COMMON_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "solvane.h"

/* Prints which call failed and its result code to standard error. Codes from 256 up are the
 * SDK's own (see SOLVANE_RESULT_CODES in solvane.h); any other non-zero code is the reason the
 * card gave for refusing. */
static inline void report_failure(const char* what, int32_t result) {
  const char* name = NULL;
#define EXAMPLE_RESULT_NAME(n, value, text) \
  if (result == (value)) name = #n ": " text;
  SOLVANE_RESULT_CODES(EXAMPLE_RESULT_NAME)
#undef EXAMPLE_RESULT_NAME
  if (name != NULL) {
    fprintf(stderr, "%s failed: %s (%d)\n", what, name, (int)result);
  } else {
    fprintf(stderr, "%s failed: the card refused with reason %d\n", what, (int)result);
  }
}

/* A zero-terminated UTF-16 copy of UTF-8 `text` (a malformed byte becomes U+FFFD), to be freed
 * with free(); null when memory runs out. Paths and texts given to KZ_ exports are UTF-16. */
static inline solvane_char16* utf16_from_utf8(const char* text) {
  const unsigned char* s = (const unsigned char*)text;
  size_t length = strlen(text);
  /* Every byte yields at most one UTF-16 unit, and four bytes two: length + 1 units suffice. */
  solvane_char16* out = malloc((length + 1) * sizeof *out);
  size_t n = 0;
  if (out == NULL) return NULL;
  for (size_t i = 0; i < length;) {
    uint32_t c = s[i];
    size_t extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF;
    size_t k = 1;
    if (c >= 0x80 && extra == 0) {
      c = 0xFFFD; /* a stray continuation byte, or one that never starts a character */
    } else {
      c &= 0x7Fu >> extra;
      for (; k <= extra && i + k < length && (s[i + k] & 0xC0) == 0x80; ++k) {
        c = c << 6 | (s[i + k] & 0x3Fu);
      }
      if (k <= extra || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    }
    i += k;
    if (c >= 0x10000) {
      out[n++] = (solvane_char16)(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = (solvane_char16)(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = (solvane_char16)c;
    }
  }
  out[n] = 0;
  return out;
}

#endif /* SOLVANE_EXAMPLES_COMMON_H_ */
