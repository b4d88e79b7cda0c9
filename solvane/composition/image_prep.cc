#include "solvane/composition/image_prep.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include <gmodule.h>
#include <vips/vips.h>

#include "solvane/composition/jpeg_reader.h"
#include "solvane/composition/resample.h"
#include "solvane/composition/vips_api.h"
#include "solvane/platform/dynamic_library.h"
#include "solvane/platform/trace.h"
#include "solvane/util/bytes.h"
#include "solvane/util/digest.h"

namespace solvane::composition {

namespace {

VipsApi* vips = nullptr;  // set once by StartOnce, never freed: libvips is never unloaded
std::atomic<bool> imaging_started{false};

// libvips reports warnings (a truncated file, an odd header) through GLib logging, which would
// print to the host's standard error: they go to the trace instead.
void ToTrace(const char* domain, GLogLevelFlags level, const char* message, void* /*data*/) {
  if ((level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) != 0) return;
  platform::Trace(std::string(domain != nullptr ? domain : "vips") + ": " +
                  (message != nullptr ? message : ""));
}

bool Bind(VipsApi* api) {
  if (!api->library.Open("libvips.so.42")) {
    platform::Trace("vips: " + api->library.error());
    return false;
  }
  bool complete = true;
#define SOLVANE_VIPS_BIND(name)                                                \
  api->name = reinterpret_cast<decltype(&::name)>(api->library.Symbol(#name)); \
  if (api->name == nullptr) {                                                  \
    platform::Trace("vips: no " #name);                                        \
    complete = false;                                                          \
  }
  SOLVANE_VIPS_ENTRY_POINTS(SOLVANE_VIPS_BIND)
#undef SOLVANE_VIPS_BIND
  return complete;
}

bool StartOnce() {
  auto api = std::make_unique<VipsApi>();
  if (!Bind(api.get())) return false;
  for (const char* domain : {"VIPS", "GLib-GObject", "GLib"}) {
    api->g_log_set_handler(domain,
                           static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_RECURSION),
                           ToTrace, nullptr);
  }
  // libvips loads every module under $VIPSHOME/<libdir>/vips-modules-<version> at start-up:
  // PDF, whole-slide, HEIF, JPEG XL and ImageMagick loaders and the forty-odd libraries behind
  // them, none of which a picture area accepts. A prefix holding no modules keeps them out;
  // libvips sets VIPSHOME itself when it is unset, so nothing else sees a difference. A host
  // that sets VIPSHOME keeps its own.
  api->g_setenv("VIPSHOME", "/nonexistent/solvane-without-vips-modules", FALSE);
  if (api->vips_init("solvane") != 0) {
    platform::Trace(std::string("vips: cannot start: ") + api->vips_error_buffer());
    api->vips_error_clear();
    return false;
  }
  api->vips_cache_set_max(0);
  api->vips_leak_set(FALSE);
  // Picture areas prepare their pictures side by side, one per core: each needs no more.
  api->vips_concurrency_set(1);
  vips = api.release();
  imaging_started = true;
  return true;
}

// BMP is the one accepted format libvips reads only through its ImageMagick module: loaded on
// the first BMP source, not for every process.
void LoadBmpModuleOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string module = std::string(SOLVANE_VIPS_MODULE_DIR) + "/vips-magick.so";
    if (vips->g_module_open(module.c_str(), G_MODULE_BIND_LAZY) == nullptr) {
      platform::Trace("vips: cannot load " + module);
    }
  });
}

// Owns one image reference.
class Image {
 public:
  Image() = default;
  explicit Image(VipsImage* image) : image_(image) {}
  ~Image() {
    if (image_ != nullptr) vips->g_object_unref(image_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  VipsImage* get() const { return image_; }
  // For an operation's output: the old image is released once the new one is in.
  VipsImage** out() {
    Reset();
    return &image_;
  }
  void Reset() {
    if (image_ != nullptr) vips->g_object_unref(image_);
    image_ = nullptr;
  }
  void Take(Image& other) {
    Reset();
    image_ = other.image_;
    other.image_ = nullptr;
  }

 private:
  VipsImage* image_ = nullptr;
};

// Replaces `image` by an operation's result; false (and traced) when the operation failed.
template <class Op>
bool Step(Image& image, const char* what, Op&& op) {
  Image next;
  if (op(image.get(), next.out()) != 0) {
    platform::Trace(std::string("vips: ") + what + ": " + vips->vips_error_buffer());
    vips->vips_error_clear();
    return false;
  }
  image.Take(next);
  return true;
}

struct EncoderEntry {
  const char16_t* mime;
  const char* extension;
  ImageEncoder encoder;
};
constexpr std::array<EncoderEntry, 3> kEncoders = {{
    {u"image/bmp", "bmp", ImageEncoder::kBmp},
    {u"image/jpeg", "jpg", ImageEncoder::kJpeg},
    {u"image/png", "png", ImageEncoder::kPng},
}};

// The extension of the file name (a "." in a directory name does not count), exactly.
bool EncoderForTarget(const std::filesystem::path& target, ImageEncoder* encoder) {
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  for (const EncoderEntry& entry : kEncoders) {
    if (name.compare(dot + 1, std::string::npos, entry.extension) == 0) {
      return FindEncoder(entry.mime, encoder) >= 0;
    }
  }
  return false;
}

int Orientation(VipsImage* image) {
  int orientation = 1;
  if (vips->vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0 &&
      vips->vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0) {
    vips->vips_error_clear();
    orientation = 1;
  }
  return orientation;
}

// Decoding may hold a whole picture at its own size, whatever size it is drawn at: a file of a
// few bytes can claim more (a GIF frame stretches the picture to its own size, up to 65280 x
// 65280), and would take gigabytes.
constexpr double kMaxSourcePixels = 64.0 * 1024 * 1024;

// JPEG decodes at 1/2, 1/4 or 1/8 size far faster than whole. A factor of two is left for the
// bicubic step, which keeps the result as sharp as a full decode would give.
int JpegShrink(double factor) {
  if (factor >= 16) return 8;
  if (factor >= 8) return 4;
  if (factor >= 4) return 2;
  return 1;
}

// The formats a picture area takes, told by their first bytes: JPEG, PNG, GIF, BMP, TIFF and
// WebP. Each goes straight to its own loader. libvips would try every reader it has on an
// unknown file (FITS, Matlab, OpenEXR, PPM, CSV, SVG, ...), none of which a card's pictures
// come in, some of which are not safe on several threads, and each more code parsing a host's
// files.
enum class Format { kOther, kJpeg, kPng, kGif, kBmp, kTiff, kWebp };

Format Sniff(const std::string& file) {
  unsigned char m[12] = {};
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return Format::kOther;
  const size_t n = std::fread(m, 1, sizeof m, f);
  std::fclose(f);
  auto is = [&](const char* magic, size_t at, size_t size) {
    return n >= at + size && std::memcmp(m + at, magic, size) == 0;
  };
  if (is("\xff\xd8\xff", 0, 3)) return Format::kJpeg;
  if (is("\x89PNG\r\n\x1a\n", 0, 8)) return Format::kPng;
  if (is("GIF87a", 0, 6) || is("GIF89a", 0, 6)) return Format::kGif;
  if (is("BM", 0, 2)) return Format::kBmp;
  if (is("II\x2a\0", 0, 4) || is("MM\0\x2a", 0, 4)) return Format::kTiff;
  if (is("RIFF", 0, 4) && is("WEBP", 8, 4)) return Format::kWebp;
  return Format::kOther;
}

using LoadFn = int (*)(const char* filename, VipsImage** out, ...);

LoadFn LoaderFor(Format format) {
  switch (format) {
    case Format::kJpeg:
      return vips->vips_jpegload;
    case Format::kPng:
      return vips->vips_pngload;
    case Format::kGif:
      return vips->vips_gifload;
    case Format::kTiff:
      return vips->vips_tiffload;
    case Format::kWebp:
      return vips->vips_webpload;
    case Format::kBmp:
      LoadBmpModuleOnce();
      return vips->vips_magickload;
    case Format::kOther:
      break;
  }
  return nullptr;
}

// Loads the source with its pixels upright, in 8-bit sRGB with 3 bands, or 4 with alpha.
bool Load(const std::filesystem::path& source, int32_t width, int32_t height, Image* image) {
  const std::string file = source.string();
  const Format format = Sniff(file);
  const LoadFn load = LoaderFor(format);
  if (load == nullptr) {
    platform::Trace("vips: " + file + ": missing, or not a picture format a picture area takes");
    return false;
  }
  Image header;
  if (load(file.c_str(), header.out(), nullptr) != 0) {
    platform::Trace("vips: " + file + ": " + vips->vips_error_buffer());
    vips->vips_error_clear();
    return false;
  }
  const int orientation = Orientation(header.get());
  const bool turned = orientation >= 5 && orientation <= 8;
  const bool rotates = orientation >= 2 && orientation <= 8;
  const double src_w = vips->vips_image_get_width(header.get());
  const double src_h = vips->vips_image_get_height(header.get());
  if (src_w * src_h > kMaxSourcePixels) {
    platform::Trace("vips: " + file + ": more pixels than a source picture may have");
    return false;
  }
  const double factor =
      std::min((turned ? src_h : src_w) / width, (turned ? src_w : src_h) / height);
  header.Reset();

  // Rotation reads the whole picture; anything else streams top to bottom.
  const VipsAccess access = rotates ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
  // A truncated or damaged file is refused rather than shown half grey.
  const int status = format == Format::kJpeg
                         ? load(file.c_str(), image->out(), "access", access, "fail_on",
                                VIPS_FAIL_ON_ERROR, "shrink", JpegShrink(factor), nullptr)
                         : load(file.c_str(), image->out(), "access", access, "fail_on",
                                VIPS_FAIL_ON_ERROR, nullptr);
  if (status != 0) {
    platform::Trace("vips: " + file + ": " + vips->vips_error_buffer());
    vips->vips_error_clear();
    return false;
  }
  if (rotates && !Step(*image, "autorot", [](VipsImage* in, VipsImage** out) {
        return vips->vips_autorot(in, out, nullptr);
      })) {
    return false;
  }
  if (vips->vips_image_get_interpretation(image->get()) != VIPS_INTERPRETATION_sRGB ||
      vips->vips_image_get_format(image->get()) != VIPS_FORMAT_UCHAR) {
    // Grey, palette, 16-bit and CMYK sources all become 8-bit sRGB.
    if (!Step(*image, "colourspace", [](VipsImage* in, VipsImage** out) {
          return vips->vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        })) {
      return false;
    }
  }
  const bool alpha = vips->vips_image_hasalpha(image->get()) != 0;
  const int bands = alpha ? 4 : 3;
  if (vips->vips_image_get_bands(image->get()) > bands &&
      !Step(*image, "bands", [bands](VipsImage* in, VipsImage** out) {
        return vips->vips_extract_band(in, out, 0, "n", bands, nullptr);
      })) {
    return false;
  }
  if (vips->vips_image_get_bands(image->get()) < 3) return false;
  if (vips->vips_image_get_format(image->get()) != VIPS_FORMAT_UCHAR &&
      !Step(*image, "cast", [](VipsImage* in, VipsImage** out) {
        return vips->vips_cast_uchar(in, out, nullptr);
      })) {
    return false;
  }
  return true;
}

// Resizes to exactly width x height with a Catmull-Rom kernel. Alpha is premultiplied for the
// resize, so transparent pixels lend no colour to their neighbours.
bool Resize(Image* image, int32_t width, int32_t height) {
  const double hscale = static_cast<double>(width) / vips->vips_image_get_width(image->get());
  const double vscale = static_cast<double>(height) / vips->vips_image_get_height(image->get());
  const bool alpha = vips->vips_image_get_bands(image->get()) == 4;
  if (alpha && !Step(*image, "premultiply", [](VipsImage* in, VipsImage** out) {
        return vips->vips_premultiply(in, out, nullptr);
      })) {
    return false;
  }
  if (!Step(*image, "resize", [&](VipsImage* in, VipsImage** out) {
        return vips->vips_resize(in, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_CUBIC,
                                 nullptr);
      })) {
    return false;
  }
  if (alpha && !(Step(*image, "unpremultiply",
                      [](VipsImage* in, VipsImage** out) {
                        return vips->vips_unpremultiply(in, out, nullptr);
                      }) &&
                 Step(*image, "cast", [](VipsImage* in, VipsImage** out) {
                   return vips->vips_cast_uchar(in, out, nullptr);
                 }))) {
    return false;
  }
  // Rounding in the resize may leave a pixel more or less: the edge is repeated or cut.
  if (vips->vips_image_get_width(image->get()) != width ||
      vips->vips_image_get_height(image->get()) != height) {
    return Step(*image, "embed", [&](VipsImage* in, VipsImage** out) {
      return vips->vips_embed(in, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    });
  }
  return true;
}

bool Encode(Image* image, ImageEncoder encoder, std::string* bytes) {
  if (encoder == ImageEncoder::kBmp) {
    size_t size = 0;
    void* pixels = vips->vips_image_write_to_memory(image->get(), &size);
    if (pixels == nullptr) {
      platform::Trace(std::string("vips: pixels: ") + vips->vips_error_buffer());
      vips->vips_error_clear();
      return false;
    }
    *bytes = EncodeBmp(
        static_cast<const uint8_t*>(pixels), vips->vips_image_get_width(image->get()),
        vips->vips_image_get_height(image->get()), vips->vips_image_get_bands(image->get()));
    vips->g_free(pixels);
    return true;
  }
  // JPEG has no alpha: the picture is laid on black, as the card shows it.
  if (encoder == ImageEncoder::kJpeg && vips->vips_image_get_bands(image->get()) == 4 &&
      !Step(*image, "flatten",
            [](VipsImage* in, VipsImage** out) { return vips->vips_flatten(in, out, nullptr); })) {
    return false;
  }
  void* buffer = nullptr;
  size_t size = 0;
  const int status =
      encoder == ImageEncoder::kJpeg
          ? vips->vips_jpegsave_buffer(image->get(), &buffer, &size, "Q", 100, "strip", TRUE,
                                       nullptr)
          : vips->vips_pngsave_buffer(image->get(), &buffer, &size, "strip", TRUE, nullptr);
  if (status != 0) {
    platform::Trace(std::string("vips: save: ") + vips->vips_error_buffer());
    vips->vips_error_clear();
    return false;
  }
  bytes->assign(static_cast<const char*>(buffer), size);
  vips->g_free(buffer);
  return true;
}

bool WriteWhole(const std::filesystem::path& target, const std::string& bytes) {
  bool whole = false;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      whole = !out.fail();
    }
  }
  if (!whole) {
    std::error_code ec;
    std::filesystem::remove(target, ec);
  }
  return whole;
}

constexpr uint32_t kBmpHeaderBytes = 14 + 40;

size_t BmpRowBytes(int32_t width, int bands) {
  return (static_cast<size_t>(width) * (bands == 4 ? 4 : 3) + 3) & ~size_t{3};
}

// Applies the EXIF orientation: display pixel (x, y) of a picture whose stored form is
// stored_w x stored_h comes from stored pixel (*sx, *sy).
void StoredPixel(int orientation, int x, int y, int stored_w, int stored_h, int* sx, int* sy) {
  switch (orientation) {
    case 2:
      *sx = stored_w - 1 - x, *sy = y;
      return;
    case 3:
      *sx = stored_w - 1 - x, *sy = stored_h - 1 - y;
      return;
    case 4:
      *sx = x, *sy = stored_h - 1 - y;
      return;
    case 5:
      *sx = y, *sy = x;
      return;
    case 6:
      *sx = y, *sy = stored_h - 1 - x;
      return;
    case 7:
      *sx = stored_w - 1 - y, *sy = stored_h - 1 - x;
      return;
    case 8:
      *sx = stored_w - 1 - y, *sy = x;
      return;
    default:
      *sx = x, *sy = y;
      return;
  }
}

// A JPEG drawn into a 24-bit BMP without the general imaging library: decoded already shrunk,
// redrawn at the exact size, each output row placed straight into the file's bytes.
ImageFault ScaleJpegToBmp(const std::filesystem::path& source, int32_t width, int32_t height,
                          std::string* bytes, bool* handled) {
  RgbPicture decoded;
  int orientation = 1;
  *handled = true;
  // A picture shown upright at its own size is the Catmull-Rom redraw's identity: its rows go
  // straight into the frame, bottom-up.
  const size_t frame_row = BmpRowBytes(width, 3);
  bool framed = false;
  const BgrRows direct{width, height, [&](int y) {
                         if (!framed) MakeBmpFrame(bytes, width, height, 3), framed = true;
                         return reinterpret_cast<uint8_t*>(bytes->data()) + kBmpHeaderBytes +
                                frame_row * static_cast<size_t>(height - 1 - y);
                       }};
  switch (ReadJpeg(source, width, height, kMaxSourcePixels, &decoded, &orientation, &direct)) {
    case JpegRead::kDone:
      break;
    case JpegRead::kDamaged:
      return ImageFault::kUnreadable;
    case JpegRead::kNotHandled:
      *handled = false;
      return ImageFault::kNone;
  }
  if (framed) return ImageFault::kNone;  // decoded straight into the frame
  MakeBmpFrame(bytes, width, height, 3);
  if (orientation == 1) {
    ResampleCatmullRom(decoded, width, height, [&](int y, const uint8_t* row) {
      PutBmpRow(bytes, width, height, 3, y, row);
    });
    return ImageFault::kNone;
  }
  const bool turned = orientation >= 5;
  RgbPicture drawn;
  drawn.width = turned ? height : width;
  drawn.height = turned ? width : height;
  drawn.pixels.resize(static_cast<size_t>(drawn.width) * drawn.height * 3);
  const size_t drawn_row = static_cast<size_t>(drawn.width) * 3;
  ResampleCatmullRom(decoded, drawn.width, drawn.height, [&](int y, const uint8_t* row) {
    std::copy(row, row + drawn_row, drawn.pixels.begin() + static_cast<ptrdiff_t>(y * drawn_row));
  });
  const size_t row_bytes = BmpRowBytes(width, 3);
  auto* base = reinterpret_cast<uint8_t*>(bytes->data()) + kBmpHeaderBytes;
  for (int y = 0; y < height; ++y) {
    uint8_t* to = base + row_bytes * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x, to += 3) {
      int sx = 0, sy = 0;
      StoredPixel(orientation, x, y, drawn.width, drawn.height, &sx, &sy);
      const uint8_t* from = &drawn.pixels[static_cast<size_t>(sy) * drawn_row + 3 * sx];
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return ImageFault::kNone;
}

}  // namespace

void MakeBmpFrame(std::string* frame, int32_t width, int32_t height, int bands) {
  const uint32_t bits = bands == 4 ? 32 : 24;
  const size_t image_bytes = BmpRowBytes(width, bands) * static_cast<size_t>(height);
  std::string& out = *frame;
  out.assign(kBmpHeaderBytes + image_bytes, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = 'B';
  p[1] = 'M';
  util::PutLe32(p + 2, static_cast<uint32_t>(out.size()));
  util::PutLe32(p + 10, kBmpHeaderBytes);
  util::PutLe32(p + 14, 40);
  util::PutLe32(p + 18, static_cast<uint32_t>(width));
  util::PutLe32(p + 22, static_cast<uint32_t>(height));  // positive: bottom-up
  util::PutLe16(p + 26, 1);
  util::PutLe16(p + 28, static_cast<uint16_t>(bits));
  util::PutLe32(p + 34, static_cast<uint32_t>(image_bytes));
  util::PutLe32(p + 38, 3780);  // 96 dots per inch
  util::PutLe32(p + 42, 3780);
}

void PutBmpRow(std::string* frame, int32_t width, int32_t height, int bands, int32_t y,
               const uint8_t* row) {
  uint8_t* to = reinterpret_cast<uint8_t*>(frame->data()) + kBmpHeaderBytes +
                BmpRowBytes(width, bands) * static_cast<size_t>(height - 1 - y);
  for (int32_t x = 0; x < width; ++x, row += bands) {
    *to++ = row[2];
    *to++ = row[1];
    *to++ = row[0];
    if (bands == 4) *to++ = row[3];
  }
}

bool ImagingStarted() { return imaging_started.load(); }

bool StartImaging() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = StartOnce(); });
  return started;
}

const VipsApi* Vips() { return StartImaging() ? vips : nullptr; }

int FindEncoder(std::u16string_view mime, ImageEncoder* encoder) {
  for (size_t i = 0; i < kEncoders.size(); ++i) {
    if (mime == kEncoders[i].mime) {
      *encoder = kEncoders[i].encoder;
      return static_cast<int>(i);
    }
  }
  return -1;
}

const char* ImageFaultName(ImageFault fault) {
  switch (fault) {
    case ImageFault::kNone:
      return "none";
    case ImageFault::kNotStarted:
      return "the imaging library did not start";
    case ImageFault::kNoEncoder:
      return "no encoder for the target's extension";
    case ImageFault::kBadSize:
      return "width or height below 1";
    case ImageFault::kUnreadable:
      return "unreadable or damaged image";
    case ImageFault::kDraw:
      return "the picture could not be drawn";
    case ImageFault::kWrite:
      return "the target could not be written";
  }
  return "unknown";
}

ImageFault ScaleImage(const std::filesystem::path& source, const std::filesystem::path& target,
                      int32_t width, int32_t height, std::string* digest, std::string* scratch) {
  ImageEncoder encoder;
  if (!EncoderForTarget(target, &encoder)) return ImageFault::kNoEncoder;
  // Whatever the outcome, the target holds nothing from an earlier run.
  std::error_code ec;
  std::filesystem::remove(target, ec);
  if (width < 1 || height < 1) return ImageFault::kBadSize;
  std::string own;
  std::string& bytes = scratch != nullptr ? *scratch : own;
  bool handled = false;
  if (encoder == ImageEncoder::kBmp) {
    if (ImageFault fault = ScaleJpegToBmp(source, width, height, &bytes, &handled);
        fault != ImageFault::kNone) {
      return fault;
    }
  }
  if (!handled) {
    if (!StartImaging()) return ImageFault::kNotStarted;
    Image image;
    if (!Load(source, width, height, &image)) return ImageFault::kUnreadable;
    // A damaged file that slipped past the header shows up when the pixels are read.
    if (!Resize(&image, width, height) || !Encode(&image, encoder, &bytes)) {
      return ImageFault::kDraw;
    }
  }
  if (!WriteWhole(target, bytes)) return ImageFault::kWrite;
  if (digest != nullptr) {
    *digest = util::ToHex(
        util::Md5Of(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  }
  return ImageFault::kNone;
}

std::string EncodeBmp(const uint8_t* pixels, int32_t width, int32_t height, int bands) {
  std::string out;
  MakeBmpFrame(&out, width, height, bands);
  const size_t src_row = static_cast<size_t>(width) * bands;
  for (int32_t y = 0; y < height; ++y) {
    PutBmpRow(&out, width, height, bands, y, pixels + src_row * static_cast<size_t>(y));
  }
  return out;
}

}  // namespace solvane::composition
