// Reading a face record: slots by index, texts only up to their buffers, never past the record.
#ifndef CHRONEL_RECORD_H_
#define CHRONEL_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace chronel {

// The slots of one record as the SDK lays it out for one area kind. Reads outside the kind's
// slot count give 0 or an empty text rather than touching memory beyond the record.
class Record {
 public:
  Record(const uintptr_t* slots, size_t count) : slots_(slots), count_(count) {}

  uintptr_t Slot(size_t index) const { return index < count_ ? slots_[index] : 0; }
  // A number slot: sizes and coordinates arrive sign-extended, flags and 8-bit values
  // zero-extended; both read back as the same int64.
  int64_t Int(size_t index) const {
    return static_cast<int64_t>(static_cast<intptr_t>(Slot(index)));
  }
  uint32_t Colour(size_t index) const { return static_cast<uint32_t>(Slot(index)); }
  // The UTF-16 text the slot points at as UTF-8, read up to its terminator or `max_units`
  // code units, whichever comes first; empty for a null pointer.
  std::string Text(size_t index, size_t max_units) const;
  // The picture and matrix paths: the fourth- and third-last slots.
  std::string PicturePath() const;
  std::string MatrixPath() const;

 private:
  const uintptr_t* slots_;
  size_t count_;
};

// Longest text chronel reads through a pointer whose buffer size it does not know.
constexpr size_t kOpenTextUnits = 65536;
// Paths are held whole by the SDK; anything longer than this is not a path a file system takes.
constexpr size_t kPathUnits = 32768;

std::string Utf16ToUtf8(const char16_t* text, size_t max_units);

}  // namespace chronel

#endif  // CHRONEL_RECORD_H_
