// Decoding of the PNG and JPEG pictures a document embeds.
#ifndef TESSEL_PICTURES_H_
#define TESSEL_PICTURES_H_

#include <cairo.h>

#include "tessel/document.h"

namespace tessel {

// A new image surface, or nullptr when the data does not decode. The caller destroys it.
cairo_surface_t* DecodePicture(const Picture& picture);

}  // namespace tessel

#endif  // TESSEL_PICTURES_H_
