// What time, lunar, count-down and clock areas share: the face record handed to libchronel,
// and writing the area as a rendered background picture, a matrix file and one element.
#ifndef SOLVANE_COMPOSITION_FACE_AREA_H_
#define SOLVANE_COMPOSITION_FACE_AREA_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/composition/area.h"
#include "solvane/composition/converter_binding.h"

namespace solvane::composition {

// A face record: pointer-sized slots (the slot at byte offset k of the card's layout has index
// k / 4), with the text copies it points at. The texts a record points at live as long as the
// record or, for an area's own texts, the area. Not copyable: slots point into it.
class FaceRecord {
 public:
  explicit FaceRecord(size_t slots) : slots_(slots, 0) {}
  FaceRecord(const FaceRecord&) = delete;
  FaceRecord& operator=(const FaceRecord&) = delete;
  FaceRecord(FaceRecord&&) = default;
  FaceRecord& operator=(FaceRecord&&) = default;

  // Numbers go in as the stored field reads: 8-bit fields zero-extended, 16-bit and 32-bit
  // ones sign-extended, flags 0 or 1.
  void Set(size_t offset, int64_t value) { slots_.at(offset / 4) = static_cast<uintptr_t>(value); }
  // Points at `text` itself, which must outlive the record's use.
  void Point(size_t offset, const std::u16string& text);
  // Points at a copy in a zero-filled buffer of `units` UTF-16 units; a longer text is cut to
  // `units - 1` (never inside a surrogate pair) so the terminator is kept.
  void Copy(size_t offset, std::u16string_view text, size_t units);
  // The four closing slots: picture path, matrix path, 1, 0. The paths are held whole.
  void Close(std::u16string picture, std::u16string matrix);

  uintptr_t slot(size_t offset) const { return slots_.at(offset / 4); }
  const uintptr_t* data() const { return slots_.data(); }
  size_t size() const { return slots_.size(); }

 private:
  std::vector<uintptr_t> slots_;
  std::vector<std::unique_ptr<char16_t[]>> buffers_;
  std::u16string picture_, matrix_;
};

// Buffer sizes of the copied texts, in UTF-16 units with the terminator.
constexpr size_t kLongTextUnits = 260;
constexpr size_t kShortTextUnits = 256;

// Reads a text pointed at by a record slot (tests and tracing).
std::u16string_view SlotText(const FaceRecord& record, size_t offset);

// The colour text of a document: "0xff" and the colour in lowercase hex, at least six digits.
std::string ColourText(uint32_t colour);

// Lets tests watch the records an area hands to its renderer: while set, every face area calls
// `renderer` in place of its bound libchronel entry point. Empty restores the binding. Set only
// while no playlist is being written.
using FaceRendererForTesting = std::function<void(const FaceRecord& record)>;
void SetFaceRendererForTesting(FaceRendererForTesting renderer);

// An area whose content the card keeps up to date over a face that libchronel draws.
class FaceArea : public Area {
 public:
  using Area::Area;

  // Builds the record, has the renderer write `program_dir`/tmp.png and tmp.matrix, names both
  // after their digests, lists them, and appends the element. kMedia, with nothing listed,
  // when the renderer is not bound or leaves either file missing (the trace names the area).
  WriteFault Serialize(const fs::path& program_dir, Element* program, int z_order,
                       FileLists* lists) override;

  // The record for a face rendered into `picture` and `matrix`.
  virtual FaceRecord BuildRecord(std::u16string picture, std::u16string matrix) const = 0;

 protected:
  virtual const char* ElementName() const = 0;
  // The kind's attributes that follow "transparency".
  virtual void AddFaceAttributes(Element* element) const = 0;
  virtual ConvertFaceFn BoundRenderer() const = 0;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_FACE_AREA_H_
