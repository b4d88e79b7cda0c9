/* chronel: draws the faces of time, lunar calendar, count-down and clock areas.
 *
 * Each Convert...Resource call takes a face record (an array of pointer-sized slots, laid out
 * per area kind as the SDK fills it) and the integer 1. It draws the area's face into the
 * picture file (a PNG at the area's width and height) and writes the matrix file, which tells
 * the card where on that face to draw each live field. The two paths are the wide texts that
 * the record's fourth- and third-last slots point to. Nothing else is written. Every entry
 * point may be called from any thread. */
#ifndef CHRONEL_CHRONEL_H_
#define CHRONEL_CHRONEL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CHRONEL_API __declspec(dllexport)
#define CHRONEL_CALL __stdcall
#else
#define CHRONEL_API __attribute__((visibility("default")))
#define CHRONEL_CALL
#endif

/* Kept for callers that bracket their use of the library; chronel holds no state between
 * calls, so both do nothing. */
CHRONEL_API void CHRONEL_CALL initotherfile(void);
CHRONEL_API void CHRONEL_CALL freeotherfile(void);

/* Return 1 when both files were written, 0 otherwise (no file is left half-written). */
CHRONEL_API int32_t CHRONEL_CALL ConvertTimefileResource(const uintptr_t* record, int32_t flag);
CHRONEL_API int32_t CHRONEL_CALL ConvertLuarfileResource(const uintptr_t* record, int32_t flag);
CHRONEL_API int32_t CHRONEL_CALL ConvertChrofileResource(const uintptr_t* record, int32_t flag);
CHRONEL_API int32_t CHRONEL_CALL ConvertClockfileResource(const uintptr_t* record, int32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* CHRONEL_CHRONEL_H_ */
