// The C interface of libtessel.so.
#include <exception>
#include <mutex>
#include <string_view>

#include "tessel/convert_pic.h"
#include "tessel/tessel.h"
#include "tessel/text.h"

namespace {

// One conversion at a time. The lock lives for the whole process: were it made and destroyed
// by the init and free calls, which bracket every conversion, one thread could destroy it
// while another held it.
std::mutex& ConversionLock() {
  static std::mutex* mu = new std::mutex;  // never destroyed: safe during process exit too
  return *mu;
}

}  // namespace

extern "C" {

TESSEL_API void TESSEL_CALL inittxteditfile(void) {}

TESSEL_API void TESSEL_CALL freetxteditfile(void) {}

TESSEL_API int32_t TESSEL_CALL ConvertFileTopic(const char16_t* path, const char16_t* filename,
                                                int32_t filestyle, int32_t showstunt, int32_t w,
                                                int32_t h, int32_t picstyle, int32_t blanknum) {
  if (path == nullptr || filename == nullptr) return -1;
  try {
    std::lock_guard lock(ConversionLock());
    tessel::TConvertPic convert(tessel::Utf16ToUtf8(std::u16string_view(path)),
                                tessel::Utf16ToUtf8(std::u16string_view(filename)), filestyle,
                                showstunt, w, h, picstyle, blanknum);
    if (!convert.Convert()) return -1;
    return convert.pagecount();
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
