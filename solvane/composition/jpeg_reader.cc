/*
 * Decodes a JPEG through libjpeg and turns its fatal errors into a plain result. ReadJpeg opens
 * the file, checks its first bytes and hands a heap-held state to Run, which reads the header,
 * settles orientation and scale, and then fills either the caller's rows or an RGB picture.
 * libjpeg's callbacks find that state through its error pointer. In Run, each way out after the
 * decompressor is created also destroys it.
 */
#include "solvane/composition/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "solvane/platform/trace.h"

namespace solvane::composition {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the decode. Warnings (a truncated file, corrupt data that libjpeg papers over) are counted,
// and a picture with any is refused rather than shown half grey.
struct ErrorTrap {
  // Must stay the first member: info->err points here, and the callbacks cast that pointer back to
  // ErrorTrap.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int warnings = 0;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX];
  info->err->format_message(info, message);
  platform::Trace(std::string("jpeg: ") + message);
  std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  // Only the first warning is traced, but the count goes on; Run turns a count above zero into
  // kDamaged.
  if (trap->warnings++ == 0) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    platform::Trace(std::string("jpeg: ") + message);
  }
}

class File {  // owns one stdio stream
 public:
  explicit File(const std::filesystem::path& path) : f_(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return f_; }

 private:
  FILE* f_;
};

bool IsJpeg(FILE* f) {
  unsigned char magic[3] = {};
  const bool jpeg =
      std::fread(magic, 1, 3, f) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  // libjpeg reads from the same stream and must see the file from its first byte.
  std::rewind(f);
  return jpeg;
}

// Everything the decode touches after setjmp lives here, in memory the jump cannot roll back.
struct Decode {
  jpeg_decompress_struct info;
  ErrorTrap trap;
  JpegRead result = JpegRead::kDamaged;
};

void Run(Decode* d, FILE* f, const int shown_width, const int shown_height, double max_pixels,
         RgbPicture* picture, int* orientation, const BgrRows* direct) {
  jpeg_decompress_struct& info = d->info;
  info.err = jpeg_std_error(&d->trap.manager);
  d->trap.manager.error_exit = ErrorExit;
  d->trap.manager.emit_message = EmitMessage;
  if (setjmp(d->trap.jump) != 0) {
    d->result = JpegRead::kDamaged;
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  // Must come before jpeg_read_header, as libjpeg otherwise skips APP1 without keeping it; the
  // limit holds a marker of full length.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  if (static_cast<double>(info.image_width) * info.image_height > max_pixels) {
    platform::Trace("jpeg: more pixels than a source picture may have");
    d->result = JpegRead::kDamaged;
    jpeg_destroy_decompress(&info);
    return;
  }
  if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
      info.jpeg_color_space != JCS_RGB) {
    d->result = JpegRead::kNotHandled;  // CMYK and YCCK want the colour management of the
    jpeg_destroy_decompress(&info);     // general path
    return;
  }
  *orientation = 1;
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      *orientation = ExifOrientation(m->data, m->data_length);
      break;
    }
  }
  const bool turned = *orientation >= 5;  // shown turned: drawn at the swapped size
  // Scaling works on the stored axes: a 4000 x 3000 file with orientation 6, shown at 300 x 400,
  // needs a stored minimum of 400 x 300.
  const unsigned min_width = static_cast<unsigned>(turned ? shown_height : shown_width);
  const unsigned min_height = static_cast<unsigned>(turned ? shown_width : shown_height);
  info.out_color_space = JCS_RGB;
  info.scale_num = 1;
  for (unsigned denom : {8u, 4u, 2u, 1u}) {
    // libjpeg rounds scaled sizes up.
    const unsigned w = (info.image_width + denom - 1) / denom;
    const unsigned h = (info.image_height + denom - 1) / denom;
    // The first match is the strongest shrink allowed, and 1 is taken whatever the size. For 4000
    // x 3000 shown at 400 x 300, 1/8 gives 500 x 375, short of 800 x 600, and 1/4 gives 1000 x
    // 750, so the denominator is 4.
    if (denom == 1 || (w >= 2 * min_width && h >= 2 * min_height)) {
      info.scale_denom = denom;
      break;
    }
  }
  // Fills output_width and output_height before decoding starts; the test for direct rows and the
  // limit on held pixels both read them.
  jpeg_calc_output_dimensions(&info);
#ifdef JCS_EXTENSIONS
  const bool straight = direct != nullptr && *orientation == 1 &&
                        info.output_width == static_cast<unsigned>(direct->width) &&
                        info.output_height == static_cast<unsigned>(direct->height);
#else
  const bool straight = false;
#endif
  if (straight) {
#ifdef JCS_EXTENSIONS
    info.out_color_space = JCS_EXT_BGR;
#endif
    jpeg_start_decompress(&info);
    if (info.output_components != 3) {
      jpeg_destroy_decompress(&info);
      d->result = JpegRead::kNotHandled;
      return;
    }
    picture->width = picture->height = 0;
    picture->pixels.clear();
    while (info.output_scanline < info.output_height) {
      const unsigned left = std::min(4u, info.output_height - info.output_scanline);
      JSAMPROW rows[4];
      for (unsigned i = 0; i < left; ++i) {
        rows[i] = direct->row(static_cast<int>(info.output_scanline + i));
      }
      jpeg_read_scanlines(&info, rows, left);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Read after jpeg_finish_decompress, which can still warn while it reads on to the end of the
    // image.
    d->result = d->trap.warnings == 0 ? JpegRead::kDone : JpegRead::kDamaged;
    return;
  }
  // Beyond this the general path, which streams, holds less than a whole decoded picture.
  constexpr double kMaxHeld = 16.0 * 1024 * 1024;
  // Counted in pixels after scaling, 48 MiB at three bytes each: 6000 x 4000 at full scale goes to
  // the general path, but halved to 3000 x 2000 it is read here.
  if (static_cast<double>(info.output_width) * info.output_height > kMaxHeld) {
    jpeg_destroy_decompress(&info);
    d->result = JpegRead::kNotHandled;
    return;
  }
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    d->result = JpegRead::kNotHandled;
    return;
  }
  picture->width = static_cast<int>(info.output_width);
  picture->height = static_cast<int>(info.output_height);
  picture->pixels.resize(static_cast<size_t>(picture->width) * picture->height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[4];
    for (int i = 0; i < 4; ++i) {
      // Four pointers are passed each time, so those past the bottom repeat the last row: with 10
      // rows and output_scanline at 8 they are rows 8, 9, 9 and 9.
      const size_t y = std::min<size_t>(info.output_scanline + i, info.output_height - 1);
      rows[i] = &picture->pixels[y * picture->width * 3];
    }
    jpeg_read_scanlines(&info, rows, 4);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  d->result = d->trap.warnings == 0 ? JpegRead::kDone : JpegRead::kDamaged;
}

// The caller checks that the bytes are there. 00 2A big-endian and 2A 00 little-endian both give
// 42.
uint32_t Get(const uint8_t* p, int bytes, bool big_endian) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    v |= static_cast<uint32_t>(p[i]) << (8 * (big_endian ? bytes - 1 - i : i));
  }
  return v;
}

}  // namespace

int ExifOrientation(const uint8_t* exif, size_t size) {
  constexpr size_t kTiff = 6;  // after "Exif\0\0"
  if (size < kTiff + 8 || std::memcmp(exif, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = exif + kTiff;
  const size_t n = size - kTiff;
  bool big;
  if (std::memcmp(tiff, "MM\0\x2a", 4) == 0) {
    big = true;
  } else if (std::memcmp(tiff, "II\x2a\0", 4) == 0) {
    big = false;
  } else {
    return 1;
  }
  const uint32_t ifd = Get(tiff + 4, 4, big);
  // The size is at least 14 here, so n - 2 cannot wrap; the test leaves room for the two-byte
  // entry count.
  if (ifd > n - 2) return 1;
  const uint32_t entries = Get(tiff + ifd, 2, big);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + static_cast<size_t>(i) * 12;
    // Checked for each entry, so a count larger than the block ends the search instead of reading
    // past it.
    if (at + 12 > n) return 1;
    if (Get(tiff + at, 2, big) != 0x0112) continue;
    // SHORT, one value, held in the first two bytes of the value field.
    if (Get(tiff + at + 2, 2, big) != 3 || Get(tiff + at + 4, 4, big) != 1) return 1;
    // Two bytes, not four: a big-endian 00 06 00 00 gives 6.
    const uint32_t value = Get(tiff + at + 8, 2, big);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

JpegRead ReadJpeg(const std::filesystem::path& file, int min_width, int min_height,
                  double max_pixels, RgbPicture* picture, int* orientation, const BgrRows* direct) {
  File f(file);
  if (f.get() == nullptr || !IsJpeg(f.get())) return JpegRead::kNotHandled;
  auto decode = std::make_unique<Decode>();
  // Run can jump to its cleanup before the decompressor is set up; jpeg_destroy_decompress then
  // finds a null memory manager and frees nothing.
  std::memset(&decode->info, 0, sizeof(decode->info));
  Run(decode.get(), f.get(), min_width, min_height, max_pixels, picture, orientation, direct);
  return decode->result;
}

}  // namespace solvane::composition
