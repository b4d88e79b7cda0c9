// Redrawing an 8-bit RGB picture at another size with a Catmull-Rom kernel, separably: rows
// first, then columns. When shrinking, the kernel is stretched by the shrink factor so every
// source pixel contributes (no aliasing), the way photo tools' "Catrom" filters do.
#ifndef SOLVANE_COMPOSITION_RESAMPLE_H_
#define SOLVANE_COMPOSITION_RESAMPLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace solvane::composition {

// A picture of 3-byte RGB pixels, rows top-down without padding.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Receives output row y (width * 3 bytes, valid during the call); rows come top to bottom.
using RowSink = std::function<void(int y, const uint8_t* row)>;

// Draws `source` at exactly width x height (both at least 1), row by row into `sink`; the
// aspect ratio is not kept. Only one output row is held at a time beyond the row-filtered copy.
void ResampleCatmullRom(const RgbPicture& source, int width, int height, const RowSink& sink);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_RESAMPLE_H_
