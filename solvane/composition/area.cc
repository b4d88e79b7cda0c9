/*
 * Adds an area's rectangle and its position in the program to its element; the frame's
 * transparency is not written here.
 */
#include "solvane/composition/area.h"

namespace solvane::composition {

void Area::AddFrameAttributes(Element* element, int z_order) const {
  AddNumber(element, "x", frame_.x);
  AddNumber(element, "y", frame_.y);
  AddNumber(element, "w", frame_.width);
  AddNumber(element, "h", frame_.height);
  AddNumber(element, "z_order", z_order);
}

}  // namespace solvane::composition
