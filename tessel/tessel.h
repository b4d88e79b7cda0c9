/* tessel: renders a text or rich-text document into numbered page images.
 * Every function may be called from any thread; conversions run one at a time. */
#ifndef TESSEL_TESSEL_H_
#define TESSEL_TESSEL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(_WIN32)
#define TESSEL_API __declspec(dllexport)
#define TESSEL_CALL __stdcall
#else
#define TESSEL_API __attribute__((visibility("default")))
#define TESSEL_CALL
#endif

/* Kept for callers that bracket every conversion; the conversion lock lives for the whole
 * process, so both are harmless at any time. */
TESSEL_API void TESSEL_CALL inittxteditfile(void);
TESSEL_API void TESSEL_CALL freetxteditfile(void);

/* Writes path + file name of `filename` + "-" + n + ".bmp" (picstyle 0) or ".png" for every
 * page n from 1. `path` is used as a plain prefix. Returns the page count, 0 for documents
 * that give no pages, or -1 on failure. Both texts are zero-terminated UTF-16. */
TESSEL_API int32_t TESSEL_CALL ConvertFileTopic(const char16_t* path, const char16_t* filename,
                                                int32_t filestyle, int32_t showstunt, int32_t w,
                                                int32_t h, int32_t picstyle, int32_t blanknum);

#ifdef __cplusplus
}
#endif

#endif /* TESSEL_TESSEL_H_ */
