// Writes 32-bit ARGB page images as BMP (our own writer) or PNG (libpng).
#ifndef TESSEL_IMAGE_WRITER_H_
#define TESSEL_IMAGE_WRITER_H_

#include <string>

#include <cairo.h>

#include "tessel/document.h"

namespace tessel {

// Both take an ARGB32 image surface whose pixels are opaque and replace an existing file.
// They return false when the file cannot be written.
//
// BMP: 32 bits a pixel, uncompressed, bottom-up, alpha kept.
bool WriteBmp(cairo_surface_t* image, const std::string& path);
// PNG: RGBA; every pixel of exactly `transparent` gets alpha 0, every other one keeps its own.
bool WritePng(cairo_surface_t* image, const std::string& path, Rgb transparent);

}  // namespace tessel

#endif  // TESSEL_IMAGE_WRITER_H_
