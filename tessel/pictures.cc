#include "tessel/pictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace tessel {
namespace {

struct PngSource {
  const std::string* data;
  size_t pos;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* src = static_cast<PngSource*>(closure);
  if (src->data->size() - src->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, src->data->data() + src->pos, length);
  src->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Pictures with more pixels than this are not decoded: a small file must not claim gigabytes.
constexpr uint64_t kMaxPicturePixels = 64u << 20;

cairo_surface_t* DecodePng(const std::string& data) {
  if (data.size() < 24 || data.compare(12, 4, "IHDR") != 0) return nullptr;
  auto be32 = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(data[at])} << 24 |
           uint32_t{static_cast<uint8_t>(data[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(data[at + 2])} << 8 | static_cast<uint8_t>(data[at + 3]);
  };
  if (uint64_t{be32(16)} * be32(20) > kMaxPicturePixels) return nullptr;
  PngSource src{&data, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &src);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

// Kept free of C++ objects with destructors: a decoding error longjmps out of libjpeg.
cairo_surface_t* DecodeJpeg(const std::string& data) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegFail;
  error.mgr.emit_message = JpegQuiet;
  cairo_surface_t* volatile surface = nullptr;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    if (surface != nullptr) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&info, TRUE);
  if (uint64_t{info.image_width} * info.image_height > kMaxPicturePixels) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const int w = info.output_width, h = info.output_height;
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPicturePixels ||
      info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  JSAMPARRAY row =
      (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, w * 3, 1);
  while (info.output_scanline < info.output_height) {
    const int y = info.output_scanline;
    jpeg_read_scanlines(&info, row, 1);
    auto* out = reinterpret_cast<uint32_t*>(pixels + y * stride);
    for (int x = 0; x < w; ++x)
      out[x] = 0xFF000000u | row[0][x * 3] << 16 | row[0][x * 3 + 1] << 8 | row[0][x * 3 + 2];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

cairo_surface_t* DecodePicture(const Picture& picture) {
  return picture.kind == PictureKind::kPng ? DecodePng(picture.data) : DecodeJpeg(picture.data);
}

}  // namespace tessel
