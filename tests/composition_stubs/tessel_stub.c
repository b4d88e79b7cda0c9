/* A stand-in for libtessel.so that records how it was called. The document's first line says
 * what to do: a page count N (written as pages holding "page k of NAME"), -1 for a failed
 * conversion, or "N skip K" to claim N pages but leave page K unwritten. Paths are ASCII. */
#include <stdint.h>
#include <stdio.h>
#include <uchar.h>

#define STUB_API __attribute__((visibility("default")))

typedef struct {
  char path[512];
  char filename[512];
  int32_t filestyle, showstunt, w, h, picstyle, blanknum;
  int32_t init_calls, free_calls, convert_calls;
} TesselStubCall;

static TesselStubCall last;

STUB_API const TesselStubCall* tessel_stub_last_call(void) { return &last; }

static void Narrow(const char16_t* from, char* to, size_t size) {
  size_t i = 0;
  for (; from[i] != 0 && i + 1 < size; ++i) to[i] = (char)from[i];
  to[i] = 0;
}

STUB_API void inittxteditfile(void) { ++last.init_calls; }
STUB_API void freetxteditfile(void) { ++last.free_calls; }

STUB_API int32_t ConvertFileTopic(const char16_t* path, const char16_t* filename, int32_t filestyle,
                                  int32_t showstunt, int32_t w, int32_t h, int32_t picstyle,
                                  int32_t blanknum) {
  ++last.convert_calls;
  Narrow(path, last.path, sizeof last.path);
  Narrow(filename, last.filename, sizeof last.filename);
  last.filestyle = filestyle;
  last.showstunt = showstunt;
  last.w = w;
  last.h = h;
  last.picstyle = picstyle;
  last.blanknum = blanknum;

  FILE* in = fopen(last.filename, "rb");
  if (in == NULL) return -1;
  int pages = 0, skip = 0;
  const int got = fscanf(in, "%d skip %d", &pages, &skip);
  fclose(in);
  if (got < 1) return -1;
  const char* name = last.filename;
  for (const char* p = last.filename; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  for (int k = 1; k <= pages; ++k) {
    if (k == skip) continue;
    char page[1200];
    snprintf(page, sizeof page, "%s%s-%d%s", last.path, name, k, picstyle == 1 ? ".png" : ".bmp");
    FILE* out = fopen(page, "wb");
    if (out == NULL) return -1;
    fprintf(out, "page %d of %s", k, name);
    fclose(out);
  }
  return pages;
}
