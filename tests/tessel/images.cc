/*
 * Runs the converter on a document and reads the pages it writes back as top-down pixel arrays,
 * which tests search by colour or compare. The rest makes inputs: single-colour or four-colour PNG
 * and JPEG bytes built in memory, RTF picture groups holding such bytes as hex, and files in a
 * temporary directory. A TempDir must outlive the reading of the pages written under it, since its
 * destructor deletes the whole directory.
 */
#include "tests/tessel/images.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>

#include "tessel/tessel.h"

namespace tessel::testing {

// The columns searched are x0 up to but not including x1, clipped to the image. The box edges are
// inclusive, so a 48-pixel-wide square gives right - left = 47.
Box Find(const Image& img, const std::function<bool(uint32_t)>& is, int x0, int x1) {
  Box b;
  for (int y = 0; y < img.height; ++y) {
    for (int x = std::max(0, x0); x < img.width && x < x1; ++x) {
      if (!is(img.Rgb(x, y))) continue;
      ++b.count;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

// The match is exact, so the blended edge pixels of an antialiased glyph are not counted.
Box Find(const Image& img, uint32_t rgb) {
  return Find(img, [rgb](uint32_t c) { return c == rgb; });
}
namespace {

// Little-endian: starts from the last byte, so the bytes 36 04 read as 0x0436. The cast stops a
// char above 0x7F from sign-extending over the higher bytes. The caller must check that at + bytes
// lies within b.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// UTF-8 to UTF-16 for test paths (no characters beyond the basic plane).
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length and each following byte adds six bits: C3 A9 becomes
    // 0x03 << 6 | 0x29 = 0xE9.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
    char16_t u = n == 1 ? c : c & (n == 2 ? 0x1F : 0x0F);
    for (int k = 1; k < n; ++k) u = static_cast<char16_t>(u << 6 | (s[i + k] & 0x3F));
    out += u;
    i += n;
  }
  return out;
}

// Cairo may deliver one image in several pieces, so each is added to the string that closure
// points to.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// The two rows of a quadrant image, RGB.
std::vector<unsigned char> QuadrantRow(int width, uint32_t left, uint32_t right) {
  std::vector<unsigned char> row;
  for (int x = 0; x < width; ++x) {
    // An odd width gives the middle column to the left colour: of 5 pixels, 3 are left and 2
    // right.
    const uint32_t rgb = x < (width + 1) / 2 ? left : right;
    row.push_back(static_cast<unsigned char>(rgb >> 16));
    row.push_back(static_cast<unsigned char>(rgb >> 8));
    row.push_back(static_cast<unsigned char>(rgb));
  }
  return row;
}

}  // namespace

Image ReadBmp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Image img;
  // 54 bytes are the 14-byte file header and the 40-byte info header. Too short a file or a wrong
  // signature returns the image unfilled without failing the test, so callers check its size.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return img;
  const uint32_t offset = Le(b, 10, 4);
  const int w = static_cast<int32_t>(Le(b, 18, 4));
  const int h = static_cast<int32_t>(Le(b, 22, 4));
  EXPECT_EQ(b.size(), Le(b, 2, 4)) << "file size field";
  EXPECT_EQ(40u, Le(b, 14, 4)) << "info header size";
  EXPECT_EQ(1u, Le(b, 26, 2)) << "planes";
  EXPECT_EQ(32u, Le(b, 28, 2)) << "bits per pixel";
  EXPECT_EQ(0u, Le(b, 30, 4)) << "uncompressed";
  // Rows of 32-bit pixels need no padding, so the size must match exactly: 384 x 256 takes 393216
  // bytes after the offset. A negative height, which marks a top-down bitmap, is refused.
  if (w <= 0 || h <= 0 || b.size() != offset + static_cast<size_t>(w) * h * 4) return img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)  // bottom-up in the file
    for (int x = 0; x < w; ++x)
      img.pixels[static_cast<size_t>(y) * w + x] =
          Le(b, offset + (static_cast<size_t>(h - 1 - y) * w + x) * 4, 4);
  return img;
}

// A file cairo cannot load gives an unfilled image and no test failure; callers check the size.
Image ReadPng(const std::filesystem::path& path) {
  Image img;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y) {
      // Rows are stepped by cairo's stride, which may be more than width * 4.
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < img.width; ++x) {
        uint32_t p = row[x];  // premultiplied: only fully opaque or fully clear in our pages
        img.pixels.push_back(p >> 24 == 0 ? 0 : p);
      }
    }
  }
  cairo_surface_destroy(s);
  return img;
}

std::string SolidPng(int width, int height, uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, (rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, Append, &out);
  cairo_surface_destroy(s);
  return out;
}

std::string SolidJpeg(int width, int height, uint32_t rgb) {
  return QuadrantJpeg(width, height, {rgb, rgb, rgb, rgb});
}

// The colours run top left, top right, bottom left, bottom right; an odd height gives the middle
// row to the top pair.
std::string QuadrantJpeg(int width, int height, const Quadrants& rgb) {
  const std::vector<unsigned char> top = QuadrantRow(width, rgb[0], rgb[1]);
  const std::vector<unsigned char> bottom = QuadrantRow(width, rgb[2], rgb[3]);
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer and may replace it as it grows, so out and size are final only
  // after jpeg_finish_compress, and the buffer is freed here once copied.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space and reset the quality, so this call comes
  // between the two.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW r = const_cast<unsigned char*>(
        (static_cast<int>(info.next_scanline) < (height + 1) / 2 ? top : bottom).data());
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

std::string QuadrantPng(int width, int height, const Quadrants& rgb) {
  const std::vector<unsigned char> top = QuadrantRow(width, rgb[0], rgb[1]);
  const std::vector<unsigned char> bottom = QuadrantRow(width, rgb[2], rgb[3]);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, which fails the test and returns an empty
  // string.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed";
    return "";
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, (y < (height + 1) / 2 ? top : bottom).data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
    // Breaks the line after every 64 bytes, or 128 digits; RTF ignores line breaks within picture
    // data.
    if (i % 64 == 63) out += '\n';
  }
  return out;
}

// The goal sizes are in twips, 15 to a pixel at 96 dpi, so 48 pixels become 720.
std::string PictGroup(const char* blip, const std::string& bytes, int width, int height) {
  return std::string("{\\pict\\") + blip + "\\picw" + std::to_string(width) + "\\pich" +
         std::to_string(height) + "\\picwgoal" + std::to_string(width * 15) + "\\pichgoal" +
         std::to_string(height * 15) + "\n" + Hex(bytes) + "}";
}

std::string PictGroup(int width, int height, uint32_t rgb) {
  return PictGroup("pngblip", SolidPng(width, height, rgb), width, height);
}

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
  // literal.
  char name[] = "/tmp/tessel-test-XXXXXX";
  path_ = mkdtemp(name);
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

std::filesystem::path TempDir::Write(const std::string& name, const std::string& content) const {
  std::filesystem::path p = path_ / name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

// Returns the converter's result, which the tests take as the page count; page n is then read from
// the prefix, the document's file name and "-n.bmp". Setup and release surround each call, so
// conversions share no open session.
int32_t Convert(const std::string& prefix, const std::filesystem::path& document, int filestyle,
                int showstunt, int w, int h, int picstyle, int blank) {
  inittxteditfile();
  const int32_t r = ConvertFileTopic(Utf16(prefix).c_str(), Utf16(document.string()).c_str(),
                                     filestyle, showstunt, w, h, picstyle, blank);
  freetxteditfile();
  return r;
}

}  // namespace tessel::testing
