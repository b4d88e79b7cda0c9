// Feeds arbitrary bytes, as a document's embedded PNG or JPEG, to libtessel's picture decoding
// and its shrinking to the size the pages can show.
//
// Input: one byte choosing the kind (even PNG, odd JPEG), one each for the largest width and
// height (1 + 8 x byte), then the picture.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <cairo.h>

#include "tessel/pictures.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using solvane::fuzz::Check;
  solvane::fuzz::Reader in(data, size);
  tessel::Picture picture;
  picture.kind = in.Byte() % 2 == 0 ? tessel::PictureKind::kPng : tessel::PictureKind::kJpeg;
  const int max_width = 1 + 8 * in.Byte();
  const int max_height = 1 + 8 * in.Byte();
  const std::string_view bytes = in.RestText();
  picture.data.assign(bytes.begin(), bytes.end());
  const tessel::DecodedPicture decoded = tessel::DecodePicture(picture, max_width, max_height);
  if (decoded.pixels == nullptr) return 0;
  cairo_surface_t* surface = decoded.pixels.get();
  Check(cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS, "a surface that works");
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  Check(w > 0 && h > 0 && w <= max_width && h <= max_height, "no larger than asked");
  Check(decoded.width > 0 && decoded.height > 0 &&
            static_cast<uint64_t>(decoded.width) * decoded.height <= (64u << 20),
        "an own size within the bound");
  if (decoded.width <= max_width && decoded.height <= max_height) {
    Check(w == decoded.width && h == decoded.height, "a picture that fits comes out whole");
  }
  return 0;
}
