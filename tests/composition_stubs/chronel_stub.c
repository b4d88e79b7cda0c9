/* A stand-in for libchronel.so that only shows which entry points the SDK bound and called.
 * Built whole, and as CHRONEL_STUB_PARTIAL with initotherfile and two conversions missing. */
#include <stdint.h>

#define STUB_API __attribute__((visibility("default")))

static int init_calls;
static int convert_calls;

STUB_API int32_t chronel_stub_init_calls(void) { return init_calls; }
STUB_API int32_t chronel_stub_convert_calls(void) { return convert_calls; }

#ifndef CHRONEL_STUB_PARTIAL
STUB_API void initotherfile(void) { ++init_calls; }
STUB_API void freeotherfile(void) {}
STUB_API int32_t ConvertLuarfileResource(const uintptr_t* record, int32_t flag) {
  (void)record;
  ++convert_calls;
  return flag == 1;
}
STUB_API int32_t ConvertChrofileResource(const uintptr_t* record, int32_t flag) {
  (void)record;
  ++convert_calls;
  return flag == 1;
}
#endif

STUB_API int32_t ConvertTimefileResource(const uintptr_t* record, int32_t flag) {
  (void)record;
  ++convert_calls;
  return flag == 1;
}
STUB_API int32_t ConvertClockfileResource(const uintptr_t* record, int32_t flag) {
  (void)record;
  ++convert_calls;
  return flag == 1;
}
