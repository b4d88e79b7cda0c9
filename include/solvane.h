/* solvane: host-side SDK for networked LED display controller cards.
 *
 * The one public header. Plain C; every export returns a 32-bit result code, a handle or a
 * count. Wide text is zero-terminated UTF-16 (char16_t), narrow text is bytes in the SDK's
 * code page (SOLVANE_CODEPAGE, UTF-8 by default). */
#ifndef SOLVANE_H_
#define SOLVANE_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SOLVANE_CALL __stdcall
#else
#define SOLVANE_CALL
#endif

#if defined(SOLVANE_BUILDING_SDK) && defined(_WIN32)
#define SOLVANE_API __declspec(dllexport)
#elif defined(SOLVANE_BUILDING_SDK)
#define SOLVANE_API __attribute__((visibility("default")))
#else
#define SOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(__cplusplus)
typedef wchar_t solvane_char16;
#elif defined(__cplusplus)
typedef char16_t solvane_char16;
#else
typedef uint_least16_t solvane_char16;
#endif

/* Result codes. 0 is success, the named codes are the SDK's own failures; any other value is a
 * reason code a card sent in a refusal (1 to 65535), passed through unchanged. The numbers are
 * fixed: gaps stay gaps, new codes go at the end. */
#define SOLVANE_RESULT_CODES(X)                                                        \
  X(RESULT_OK, 0, "success")                                                           \
  X(RESULT_REFUSED, 256, "the card refused without giving a reason")                   \
  X(RESULT_NO_REPLY, 257, "no usable reply from the card")                             \
  X(RESULT_NO_CONNECTION, 259, "no connection to the card")                            \
  X(RESULT_BAD_SCREEN_SIZE, 260, "screen size outside what the card allows")           \
  X(RESULT_UNEXPECTED_REPLY, 262, "the card answered with an unexpected command code") \
  X(RESULT_KEY_TYPE_MISMATCH, 263, "the card's value has the other type")              \
  X(RESULT_TRANSFER_INCOMPLETE, 264, "a file transfer to the card did not complete")   \
  X(RESULT_NO_SWITCH_TIME, 266, "a switch schedule without any time")                  \
  X(RESULT_CANCELLED, 267, "the send task was cancelled")                              \
  X(RESULT_STORAGE_FULL, 269, "the programs do not fit into the card's storage")       \
  X(RESULT_NO_SUCH_TASK, 270, "no such send task")                                     \
  X(RESULT_FTP_LOGIN_FAILED, 271, "the FTP login failed")                              \
  X(RESULT_INVALID_ARGUMENT, 272, "an argument is missing or malformed")               \
  X(RESULT_INTERNAL_ERROR, 273, "the SDK failed inside (out of memory or a fault)")

enum solvane_result {
#define SOLVANE_RESULT_ENUM(name, value, text) name = value,
  SOLVANE_RESULT_CODES(SOLVANE_RESULT_ENUM)
#undef SOLVANE_RESULT_ENUM
};

/* ---- Lifecycle ---------------------------------------------------------------------------- */

/* Starts the SDK: reads the settings from the environment and seeds the generator. Call it
 * before any other export. A second call is counted; the last matching Sdk_Release ends it. */
SOLVANE_API void SOLVANE_CALL Sdk_Init(void);

/* Ends what Sdk_Init started. Returns 0. It does not stop a server listener (call
 * Server_Close first) and does not wait for running send tasks. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_Release(void);

#ifdef __cplusplus
}
#endif

#endif /* SOLVANE_H_ */
