/*
 * Converts the UTF-16 texts that a record's slots point at into UTF-8, and finds its two path
 * slots by counting back from the end.
 */
#include "chronel/record.h"

namespace chronel {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t max_units) {
  std::string out;
  if (text == nullptr) return out;
  for (size_t i = 0; i < max_units && text[i] != 0; ++i) {
    uint32_t unit = text[i];
    // The bound on i + 1 keeps a high surrogate in the last permitted unit from reading past the
    // buffer; it becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < max_units && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::string Record::Text(size_t index, size_t max_units) const {
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(Slot(index)), max_units);
}

std::string Record::PicturePath() const {
  // With fewer than four slots the unsigned subtraction would wrap. With ten, the picture path is
  // slot 6 and the matrix path slot 7.
  return count_ < 4 ? std::string() : Text(count_ - 4, kPathUnits);
}

std::string Record::MatrixPath() const {
  return count_ < 4 ? std::string() : Text(count_ - 3, kPathUnits);
}

}  // namespace chronel
