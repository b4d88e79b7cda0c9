#include "tessel/image_writer.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include <png.h>

namespace tessel {
namespace {

void Le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One row of the surface as 0xAARRGGBB words, unpremultiplied.
uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0xFF || a == 0) return a == 0 ? 0 : p;
  auto ch = [&](int shift) { return ((p >> shift & 0xFF) * 255 + a / 2) / a; };
  return a << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
}

}  // namespace

bool WriteBmp(cairo_surface_t* image, const std::string& path) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image);
  const int h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const uint8_t* pixels = cairo_image_surface_get_data(image);
  const uint32_t row_bytes = static_cast<uint32_t>(w) * 4;
  const uint32_t data_bytes = row_bytes * static_cast<uint32_t>(h);
  std::vector<uint8_t> out;
  out.reserve(54 + data_bytes);
  out.push_back('B');
  out.push_back('M');
  Le(out, 54 + data_bytes, 4);
  Le(out, 0, 4);
  Le(out, 54, 4);  // pixel data offset
  Le(out, 40, 4);  // BITMAPINFOHEADER
  Le(out, static_cast<uint32_t>(w), 4);
  Le(out, static_cast<uint32_t>(h), 4);  // positive: bottom-up
  Le(out, 1, 2);
  Le(out, 32, 2);
  Le(out, 0, 4);  // BI_RGB
  Le(out, data_bytes, 4);
  Le(out, 3780, 4);  // 96 dpi in pixels a metre
  Le(out, 3780, 4);
  Le(out, 0, 4);
  Le(out, 0, 4);
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const uint32_t*>(pixels + y * stride);
    for (int x = 0; x < w; ++x) Le(out, Unpremultiply(row[x]), 4);  // B G R A in the file
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file.flush());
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
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  bool ok = false;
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
