// Whether text is well-formed UTF-8, as the text layout takes it: shortest forms only, no
// surrogates, nothing past U+10FFFF. NUL counts as a character.
#ifndef SOLVANE_TESTS_FUZZ_UTF8_CHECK_H_
#define SOLVANE_TESTS_FUZZ_UTF8_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace solvane::fuzz {

inline bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t more = 0;
    uint32_t cp = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      more = 1, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, cp = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const uint8_t b = static_cast<uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace solvane::fuzz

#endif  // SOLVANE_TESTS_FUZZ_UTF8_CHECK_H_
