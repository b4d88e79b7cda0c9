// Decoding of the PNG and JPEG pictures a document embeds.
#ifndef TESSEL_PICTURES_H_
#define TESSEL_PICTURES_H_

#include <memory>

#include <cairo.h>

#include "tessel/document.h"

namespace tessel {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct DecodedPicture {
  Surface pixels;  // null when the data does not decode
  int width = 0;   // the image's own size, whatever size `pixels` was decoded at
  int height = 0;
};

// Decodes a picture no larger than `max_width` x `max_height`: a larger image keeps its aspect
// ratio and comes out just small enough to fit, so a document holds no more pixels than its pages
// can show. JPEGs are decoded at a reduced scale where libjpeg can; other pictures are shrunk as
// soon as they are decoded. An image that fits comes out exactly as it decodes.
DecodedPicture DecodePicture(const Picture& picture, int max_width, int max_height);

}  // namespace tessel

#endif  // TESSEL_PICTURES_H_
