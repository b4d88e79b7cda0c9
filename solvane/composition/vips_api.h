// libvips through a table of its entry points, looked up by name when the first picture needs
// it: the library and the hundred it brings are never loaded by a host that draws no picture.
#ifndef SOLVANE_COMPOSITION_VIPS_API_H_
#define SOLVANE_COMPOSITION_VIPS_API_H_

#include <gmodule.h>
#include <vips/vips.h>

#include "solvane/platform/dynamic_library.h"

namespace solvane::composition {

// clang-format off
#define SOLVANE_VIPS_ENTRY_POINTS(X) \
  X(vips_init) X(vips_error_buffer) X(vips_error_clear) X(vips_cache_set_max) X(vips_leak_set) \
  X(vips_concurrency_set) X(vips_jpegload) X(vips_pngload) X(vips_gifload) X(vips_tiffload) \
  X(vips_webpload) X(vips_magickload) \
  X(vips_image_get_typeof) X(vips_image_get_int) X(vips_image_get_width) \
  X(vips_image_get_height) X(vips_image_get_bands) X(vips_image_get_format) \
  X(vips_image_get_interpretation) X(vips_image_hasalpha) X(vips_autorot) X(vips_colourspace) \
  X(vips_extract_band) X(vips_cast_uchar) X(vips_premultiply) X(vips_unpremultiply) \
  X(vips_resize) X(vips_embed) X(vips_flatten) X(vips_image_write_to_memory) \
  X(vips_jpegsave_buffer) X(vips_pngsave_buffer) X(g_object_unref) X(g_free) \
  X(g_log_set_handler) X(g_setenv) X(g_module_open) \
  X(vips_pngload_buffer) X(vips_jpegload_buffer) X(vips_image_new_from_memory) X(vips_text) \
  X(g_markup_escape_text)
// clang-format on

struct VipsApi {
#define SOLVANE_VIPS_DECLARE(name) decltype(&::name) name = nullptr;
  SOLVANE_VIPS_ENTRY_POINTS(SOLVANE_VIPS_DECLARE)
#undef SOLVANE_VIPS_DECLARE
  platform::DynamicLibrary library;
};

// The table, libvips started (once, from any thread); null when it cannot start.
const VipsApi* Vips();

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_VIPS_API_H_
