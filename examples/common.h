/* What the examples share: saying why a call failed, and turning command-line text into the
 * UTF-16 that the composition exports take. Copy this file along with an example. */
#ifndef SOLVANE_EXAMPLES_COMMON_H_
#define SOLVANE_EXAMPLES_COMMON_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "solvane.h"

/* Prints which call failed, what its result means and, when the SDK knows it, the cause
 * ("connect to 192.168.1.50:5005: Connection refused"). Call it right after the failure: the
 * cause is the calling thread's last one, and the next failing call replaces it. */
static inline void report_failure(const char* what, int32_t result) {
  char cause[512];
  Sdk_GetLastError(cause, sizeof cause); /* cut to fit, never overrun */
  const char* meaning = Sdk_GetResultText(result);
  int adds = cause[0] != '\0' && strcmp(cause, meaning) != 0; /* a cause beyond the meaning */
  fprintf(stderr, "%s failed: %s (%s, %d)%s%s\n", what, meaning, Sdk_GetResultName(result),
          (int)result, adds ? ": " : "", adds ? cause : "");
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
