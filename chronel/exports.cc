// The C interface of libchronel.so.
#include <exception>
#include <mutex>

#include "chronel/chronel.h"
#include "chronel/face.h"

namespace {

// Fontconfig and Pango's font caches are not safe to build from two threads at once.
std::mutex& DrawLock() {
  static std::mutex* mu = new std::mutex;  // never destroyed: safe during process exit too
  return *mu;
}

int32_t Convert(const uintptr_t* slots, size_t count,
                chronel::Face (*build)(const chronel::Record&)) {
  if (slots == nullptr) return 0;
  try {
    const chronel::Record record(slots, count);
    chronel::Face face = build(record);
    std::lock_guard lock(DrawLock());
    return chronel::WriteFace(face, record.PicturePath(), record.MatrixPath()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

CHRONEL_API void CHRONEL_CALL initotherfile(void) {}

CHRONEL_API void CHRONEL_CALL freeotherfile(void) {}

CHRONEL_API int32_t CHRONEL_CALL ConvertTimefileResource(const uintptr_t* record, int32_t) {
  return Convert(record, chronel::kTimeSlots, chronel::TimeFace);
}

CHRONEL_API int32_t CHRONEL_CALL ConvertLuarfileResource(const uintptr_t* record, int32_t) {
  return Convert(record, chronel::kLunarSlots, chronel::LunarFace);
}

CHRONEL_API int32_t CHRONEL_CALL ConvertChrofileResource(const uintptr_t* record, int32_t) {
  return Convert(record, chronel::kCounterSlots, chronel::CounterFace);
}

CHRONEL_API int32_t CHRONEL_CALL ConvertClockfileResource(const uintptr_t* record, int32_t) {
  return Convert(record, chronel::kClockSlots, chronel::ClockFace);
}

}  // extern "C"
