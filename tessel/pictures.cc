#include "tessel/pictures.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace tessel {
namespace {

// Pictures with more pixels than this are not decoded: a small file must not claim gigabytes.
constexpr uint64_t kMaxPicturePixels = 64u << 20;

// Cairo's GOOD filter averages at most this many source pixels a side, so a larger reduction is
// made in steps.
constexpr int kMaxShrinkStep = 16;

struct Size {
  int width, height;
  bool operator==(const Size&) const = default;
};

Size FitWithin(int w, int h, int max_w, int max_h) {
  max_w = std::max(max_w, 1);
  max_h = std::max(max_h, 1);
  if (w <= max_w && h <= max_h) return {w, h};
  const double scale = std::min(static_cast<double>(max_w) / w, static_cast<double>(max_h) / h);
  return {std::clamp(static_cast<int>(std::lround(w * scale)), 1, max_w),
          std::clamp(static_cast<int>(std::lround(h * scale)), 1, max_h)};
}

// One step of at most kMaxShrinkStep to a side. Every size on the way is a power-of-two multiple
// of the goal, so edges that fall on the goal's pixel edges fall on every step's too.
int NextStep(int from, int goal) {
  int64_t size = goal;
  while (size * kMaxShrinkStep < from) size *= 2;
  return static_cast<int>(size);
}

Surface Resample(cairo_surface_t* from, int w, int h) {
  Surface to(cairo_image_surface_create(cairo_image_surface_get_format(from), w, h));
  if (cairo_surface_status(to.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_t* cr = cairo_create(to.get());
  cairo_scale(cr, static_cast<double>(w) / cairo_image_surface_get_width(from),
              static_cast<double>(h) / cairo_image_surface_get_height(from));
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Samples beyond the edges take the edge's colour rather than fading to nothing.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  return ok ? std::move(to) : nullptr;
}

Surface Shrink(Surface image, Size goal) {
  while (image != nullptr) {
    const int w = cairo_image_surface_get_width(image.get());
    const int h = cairo_image_surface_get_height(image.get());
    if (w == goal.width && h == goal.height) break;
    image = Resample(image.get(), NextStep(w, goal.width), NextStep(h, goal.height));
  }
  return image;
}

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

// Cairo reads PNG only whole, so the picture is shrunk right after it is decoded: one picture at
// its full size at a time.
DecodedPicture DecodePng(const std::string& data, int max_w, int max_h) {
  if (data.size() < 24 || data.compare(12, 4, "IHDR") != 0) return {};
  auto be32 = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(data[at])} << 24 |
           uint32_t{static_cast<uint8_t>(data[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(data[at + 2])} << 8 | static_cast<uint8_t>(data[at + 3]);
  };
  if (uint64_t{be32(16)} * be32(20) > kMaxPicturePixels) return {};
  PngSource src{&data, 0};
  Surface s(cairo_image_surface_create_from_png_stream(ReadPng, &src));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return {};
  DecodedPicture out;
  out.width = cairo_image_surface_get_width(s.get());
  out.height = cairo_image_surface_get_height(s.get());
  out.pixels = Shrink(std::move(s), FitWithin(out.width, out.height, max_w, max_h));
  if (out.pixels == nullptr) return {};
  return out;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

// Kept free of C++ objects with destructors: a decoding error longjmps out of libjpeg. Decodes at
// the largest reduction libjpeg offers that still leaves at least `goal`; *own gets the image's
// own size.
cairo_surface_t* DecodeJpegScaled(const std::string& data, int max_w, int max_h, Size* own,
                                  Size* goal) {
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
  *own = {static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
  *goal = FitWithin(own->width, own->height, max_w, max_h);
  if (*goal != Size{own->width, own->height}) {
    for (unsigned denom : {8u, 4u, 2u}) {
      auto scaled = [&](int side) { return (static_cast<int64_t>(side) + denom - 1) / denom; };
      if (scaled(own->width) >= goal->width && scaled(own->height) >= goal->height) {
        info.scale_num = 1;
        info.scale_denom = denom;
        break;
      }
    }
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

DecodedPicture DecodeJpeg(const std::string& data, int max_w, int max_h) {
  Size own{}, goal{};
  Surface s(DecodeJpegScaled(data, max_w, max_h, &own, &goal));
  if (s == nullptr) return {};
  DecodedPicture out;
  out.width = own.width;
  out.height = own.height;
  out.pixels = Shrink(std::move(s), goal);
  if (out.pixels == nullptr) return {};
  return out;
}

}  // namespace

DecodedPicture DecodePicture(const Picture& picture, int max_width, int max_height) {
  return picture.kind == PictureKind::kPng ? DecodePng(picture.data, max_width, max_height)
                                           : DecodeJpeg(picture.data, max_width, max_height);
}

}  // namespace tessel
