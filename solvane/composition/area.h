// The common part of every area: one rectangle of a program's screen.
#ifndef SOLVANE_COMPOSITION_AREA_H_
#define SOLVANE_COMPOSITION_AREA_H_

#include <cstdint>

#include "solvane/composition/document.h"
#include "solvane/composition/host_object.h"

namespace solvane::composition {

struct AreaFrame {
  int16_t x = 0, y = 0, width = 0, height = 0;
  uint8_t transparency = 0;
};

// An area of a program. Each kind (video, picture, the time family) is one subclass that writes
// its own element and media. Owned by its program once added; used by one thread at a time.
class Area : public HostObject {
 public:
  explicit Area(const AreaFrame& frame) : frame_(frame) {}

  // Appends the area's element to `program` (the program document's root element) and its
  // files to `lists`; `program_dir` takes any file the area prepares. `z_order` is the area's
  // 1-based position in its program.
  virtual WriteFault Serialize(const fs::path& program_dir, Element* program, int z_order,
                               FileLists* lists) = 0;

  const AreaFrame& frame() const { return frame_; }

 protected:
  // "x", "y", "w", "h" and "z_order", the attributes every area element opens with.
  void AddFrameAttributes(Element* element, int z_order) const;

 private:
  AreaFrame frame_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_AREA_H_
