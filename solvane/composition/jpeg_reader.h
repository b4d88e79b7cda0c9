// Reading a JPEG file straight through libjpeg, decoded already shrunk by the codec's own DCT
// scaling: the picture-area path for photographs, which never needs the general imaging library.
#ifndef SOLVANE_COMPOSITION_JPEG_READER_H_
#define SOLVANE_COMPOSITION_JPEG_READER_H_

#include <cstdint>
#include <filesystem>
#include <functional>

#include "solvane/composition/resample.h"

namespace solvane::composition {

enum class JpegRead {
  kDone,
  kNotHandled,  // not a JPEG, or one this reader leaves to the general path (CMYK, very large)
  kDamaged,     // a JPEG that is truncated, corrupt or claims too many pixels
};

// Rows a picture shown upright at exactly its decoded size can go to: `row(y)` is where output
// row y (top-down) takes its width * 3 bytes, as B, G, R.
struct BgrRows {
  int width = 0;
  int height = 0;
  std::function<uint8_t*(int y)> row;
};

// Decodes `file` as 8-bit RGB into `picture`, at the smallest of 1/1, 1/2, 1/4 and 1/8 scale
// that still leaves at least twice `min_width` x `min_height` (the size it will be shown at,
// upright) on both sides. `*orientation` is the EXIF orientation
// (1 to 8; 1 when absent or odd), which the caller applies. With `direct`, a picture that
// decodes upright at exactly direct's size goes straight into its rows, leaving `picture`
// empty. Safe from any thread.
JpegRead ReadJpeg(const std::filesystem::path& file, int min_width, int min_height,
                  double max_pixels, RgbPicture* picture, int* orientation,
                  const BgrRows* direct = nullptr);

// The EXIF orientation of the APP1 payload `exif` ("Exif\0\0" and a TIFF block), 1 when it names
// none or is malformed.
int ExifOrientation(const uint8_t* exif, size_t size);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_JPEG_READER_H_
