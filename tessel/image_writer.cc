/*
 * Turns a finished cairo page surface into a file on disk, either as an uncompressed BMP laid out
 * by hand or as a PNG through libpng. Both writers flush the surface, read its pixel words
 * directly and step between rows by cairo's stride. The BMP path copies rows bottom-up in large
 * batches, while the PNG path converts and compresses one row at a time, top-down. Success is
 * reported only once the file has also closed without error; a failed write can leave a partial
 * file behind.
 */
#include "tessel/image_writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

namespace tessel {
namespace {

constexpr size_t kChunkBytes = 1u << 20;  // written at a time

// Stores `v` little-endian at `out`, `bytes` long.
uint8_t* Le(uint8_t* out, uint32_t v, int bytes) {
  // Lowest byte first: 3780 (0x0EC4) in 4 bytes is stored as C4 0E 00 00. The returned pointer
  // lets header fields be chained.
  for (int i = 0; i < bytes; ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

// One row of the surface as 0xAARRGGBB words, unpremultiplied.
uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  // Alpha 0 must leave here, since the division below is by alpha.
  if (a == 0xFF || a == 0) return a == 0 ? 0 : p;
  // Adding a / 2 rounds to nearest: alpha 128 with a stored channel of 64 gives (16320 + 64) / 128
  // = 128.
  auto ch = [&](int shift) { return ((p >> shift & 0xFF) * 255 + a / 2) / a; };
  return a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
}

// One row of the surface into the file's B G R A order. The pixels are opaque, so they need no
// unpremultiplying: on a little-endian host the words are the file's bytes already.
void ConvertRow(const uint32_t* row, int w, uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, row, static_cast<size_t>(w) * 4);
  } else {
    for (int x = 0; x < w; ++x) out = Le(out, row[x], 4);
  }
}

}  // namespace

bool WriteBmp(cairo_surface_t* image, const std::string& path) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const uint8_t* pixels = cairo_image_surface_get_data(image);
  const uint32_t row_bytes = static_cast<uint32_t>(w) * 4;
  // A 10 by 2 image has 80 data bytes and a 134-byte file. Four-byte pixels already meet BMP's row
  // alignment, so no padding is counted.
  const uint32_t data_bytes = row_bytes * static_cast<uint32_t>(h);
  uint8_t header[54];
  uint8_t* p = header;
  *p++ = 'B';
  *p++ = 'M';
  p = Le(p, 54 + data_bytes, 4);
  p = Le(p, 0, 4);
  p = Le(p, 54, 4);  // pixel data offset
  p = Le(p, 40, 4);  // BITMAPINFOHEADER
  p = Le(p, static_cast<uint32_t>(w), 4);
  p = Le(p, static_cast<uint32_t>(h), 4);  // positive: bottom-up
  p = Le(p, 1, 2);
  p = Le(p, 32, 2);
  p = Le(p, 0, 4);  // BI_RGB
  p = Le(p, data_bytes, 4);
  p = Le(p, 3780, 4);  // 96 dpi in pixels a metre
  p = Le(p, 3780, 4);
  p = Le(p, 0, 4);
  Le(p, 0, 4);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  // Rows are converted into a bounded buffer and written a buffer at a time.
  const int rows = std::clamp(static_cast<int>(kChunkBytes / std::max<uint32_t>(row_bytes, 1)), 1,
                              std::max(h, 1));
  // A width of 1000 makes 4000-byte rows, so 262 fit in a chunk; a row longer than the chunk still
  // gets a buffer of one.
  std::vector<uint8_t> out(size_t{row_bytes} * static_cast<size_t>(rows));
  // The inner loop moves y, so the last batch is just the y + 1 rows left.
  for (int y = h - 1; ok && y >= 0;) {
    uint8_t* d = out.data();
    const int batch = std::min(rows, y + 1);
    for (int k = 0; k < batch; ++k, --y, d += row_bytes)
      ConvertRow(reinterpret_cast<const uint32_t*>(pixels + y * stride), w, d);
    const size_t n = static_cast<size_t>(d - out.data());
    ok = std::fwrite(out.data(), 1, n, file) == n;
  }
  // Closing comes first so that it happens even after a failed write, and buffered data that
  // cannot be flushed counts as failure.
  return std::fclose(file) == 0 && ok;
}

bool WritePng(cairo_surface_t* image, const std::string& path, Rgb transparent) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const uint8_t* pixels = cairo_image_surface_get_data(image);

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Allocated before setjmp, so a libpng error jumping back cannot skip its destructor.
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  bool ok = false;
  // libpng reports errors by jumping back here with a nonzero value, which skips the body and
  // leaves ok false for the shared cleanup.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(pixels + y * stride);
      for (int x = 0; x < w; ++x) {
        const uint32_t p = Unpremultiply(src[x]);
        uint8_t* d = &row[static_cast<size_t>(x) * 4];
        d[0] = static_cast<uint8_t>(p >> 16);
        d[1] = static_cast<uint8_t>(p >> 8);
        d[2] = static_cast<uint8_t>(p);
        // The match is exact: on black, 0xFF000000 becomes clear but 0xFF010101 stays opaque, as
        // do antialiased edges. Text in the background's own colour vanishes too.
        d[3] = (p & 0xFFFFFF) == transparent ? 0 : static_cast<uint8_t>(p >> 24);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    ok = true;
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace tessel
