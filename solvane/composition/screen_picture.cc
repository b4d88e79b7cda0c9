/*
 * Draws a program document as a still picture and encodes it as PNG. DrawScreen parses the XML,
 * starts from a black screen and goes through the areas in document order, so later areas cover
 * earlier ones. A picture area contributes the unit due at the given time, a video a labelled box,
 * and other areas their bg_pic if they name one. Files are found through the caller's lookup,
 * decoded to RGB or RGBA by DecodePicture and blended in by Place, which clips to the screen.
 */
#include "solvane/composition/screen_picture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "solvane/composition/image_prep.h"
#include "solvane/composition/vips_api.h"
#include "solvane/util/bytes.h"

namespace solvane::composition {

namespace {

// libvips through its table; every drawing that uses it has started it first.
const VipsApi& V() { return *Vips(); }

namespace pt = boost::property_tree;
namespace fs = std::filesystem;

// The files documents name are pictures the SDK prepared for one area: never larger than a
// screen, so a file claiming more is damaged.
constexpr int64_t kMaxPictureBytes = int64_t{kMaxScreenSide} * kMaxScreenSide * 4;

// The uncompressed 24- and 32-bit BMP that image preparation and the text renderer write.
bool DecodeBmp(std::string_view b, Picture* picture) {
  // 54 bytes cover the 14-byte file header and the 40-byte info header, so the fixed offsets read
  // below are in range.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const auto* header = reinterpret_cast<const uint8_t*>(b.data());
  const uint32_t offset = util::GetLe32(header + 10);
  const int32_t w = static_cast<int32_t>(util::GetLe32(header + 18));
  const int32_t raw_h = static_cast<int32_t>(util::GetLe32(header + 22));
  const uint32_t bits = util::GetLe16(header + 28);
  const uint32_t compression = util::GetLe32(header + 30);
  // A negative height marks rows stored top-down. INT32_MIN is refused because it cannot be
  // negated.
  if (w <= 0 || raw_h == 0 || raw_h == INT32_MIN || (bits != 24 && bits != 32) ||
      compression != 0) {
    return false;
  }
  const bool bottom_up = raw_h > 0;
  const int32_t h = bottom_up ? raw_h : -raw_h;
  // Bounding both sides here also keeps the size products below from overflowing.
  if (w > kMaxScreenSide || h > kMaxScreenSide) return false;
  const size_t in_bands = bits / 8;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
  const size_t row = (static_cast<size_t>(w) * in_bands + 3) & ~size_t{3};
  // Dividing avoids an overflowing product: 100 bytes of data with 16-byte rows hold 6 rows, so a
  // height of 7 is refused.
  if (offset > b.size() || (b.size() - offset) / row < static_cast<size_t>(h)) return false;
  picture->width = w;
  picture->height = h;
  picture->bands = static_cast<int>(in_bands);
  picture->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * in_bands);
  for (int32_t y = 0; y < h; ++y) {
    // The output is top-down, so a bottom-up file has its last stored row read first.
    const size_t source_row = static_cast<size_t>(bottom_up ? h - 1 - y : y);
    const char* in = b.data() + offset + source_row * row;
    uint8_t* out =
        picture->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * in_bands;
    for (int32_t x = 0; x < w; ++x, in += in_bands, out += in_bands) {
      // BMP stores blue first; the swap gives RGB. A fourth byte is kept and later used by Place
      // as alpha.
      out[0] = static_cast<uint8_t>(in[2]);
      out[1] = static_cast<uint8_t>(in[1]);
      out[2] = static_cast<uint8_t>(in[0]);
      if (in_bands == 4) out[3] = static_cast<uint8_t>(in[3]);
    }
  }
  return true;
}

// Owns one image reference.
struct VipsRef {
  VipsImage* image = nullptr;
  ~VipsRef() {
    // The pointer stays null when the libvips call that should fill it fails.
    if (image != nullptr) V().g_object_unref(image);
  }
};

// Any other picture (PNG faces and pages), through libvips, as 8-bit sRGB.
bool DecodeOther(std::string_view bytes, Picture* picture) {
  if (!StartImaging()) return false;
  // Separate owners for the stages, so each image made is released on whichever path returns.
  VipsRef in, rgb, out;
  // PNG (faces, pages) and JPEG (pictures pushed to dynamic areas) only: libvips's other
  // readers are not for files from outside.
  const bool png = bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n";
  const bool jpeg = bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF";
  if (png) {
    // libvips reads from the caller's buffer without copying it, so `bytes` must stay alive until
    // the images are released. The fail_on option turns damaged data into an error rather than a
    // partly filled picture.
    V().vips_pngload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &in.image, "fail_on",
                            VIPS_FAIL_ON_ERROR, nullptr);
  } else if (jpeg) {
    V().vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &in.image, "fail_on",
                             VIPS_FAIL_ON_ERROR, nullptr);
  }
  // The order matters: the size comes from the header, so an oversized picture is refused before
  // its pixels are decoded. Bytes of neither format leave in.image null and fail at the first
  // test.
  bool ok = in.image != nullptr &&
            int64_t{V().vips_image_get_width(in.image)} * V().vips_image_get_height(in.image) * 4 <=
                kMaxPictureBytes &&
            V().vips_image_get_width(in.image) <= kMaxScreenSide &&
            V().vips_image_get_height(in.image) <= kMaxScreenSide &&
            V().vips_colourspace(in.image, &rgb.image, VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
            V().vips_cast_uchar(rgb.image, &out.image, nullptr) == 0;
  if (ok) {
    // Keeps RGB, plus alpha where there is one, and drops further bands; Place handles 3 or 4
    // bands.
    const int bands =
        std::min(V().vips_image_get_bands(out.image), V().vips_image_hasalpha(out.image) ? 4 : 3);
    VipsRef cut;
    ok = V().vips_extract_band(out.image, &cut.image, 0, "n", bands, nullptr) == 0;
    size_t size = 0;
    // libvips evaluates lazily, so pixel decoding may happen here and a damaged file may show up
    // as a null result. The block belongs to this function and needs g_free.
    void* memory = ok ? V().vips_image_write_to_memory(cut.image, &size) : nullptr;
    if (memory != nullptr) {
      picture->width = V().vips_image_get_width(cut.image);
      picture->height = V().vips_image_get_height(cut.image);
      picture->bands = bands;
      picture->pixels.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
      V().g_free(memory);
    }
    ok = memory != nullptr;
  }
  // The error buffer accumulates; an old message would otherwise appear in the text SaveScreenPng
  // builds from it.
  V().vips_error_clear();
  return ok;
}

bool LoadPicture(const fs::path& file, Picture* picture) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // Checked before reading, so an oversized file is never loaded into memory.
  if (ec || size > static_cast<uintmax_t>(kMaxPictureBytes) + 4096) return false;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return false;
  return DecodePicture(bytes, picture);
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A missing attribute counts as 0; without w or h the rectangle is empty and Place draws nothing
// in it.
Rect AreaRect(const pt::ptree& attributes) {
  return {attributes.get<int>("x", 0), attributes.get<int>("y", 0), attributes.get<int>("w", 0),
          attributes.get<int>("h", 0)};
}

// Draws at the area's top-left corner without scaling: a 100 x 50 picture in an 80 x 60 area shows
// its left 80 columns and all 50 rows. `p` must have 3 or 4 bands, as three colours are read per
// pixel.
void Place(const Picture& p, const Rect& area, ScreenImage* screen) {
  const int w = std::min(p.width, area.w), h = std::min(p.height, area.h);
  for (int y = 0; y < h; ++y) {
    const int sy = area.y + y;
    // An area may begin off the screen; its hidden rows and columns are skipped and the rest keeps
    // its position.
    if (sy < 0 || sy >= screen->height) continue;
    for (int x = 0; x < w; ++x) {
      const int sx = area.x + x;
      if (sx < 0 || sx >= screen->width) continue;
      const uint8_t* in = p.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(p.width) +
                                             static_cast<size_t>(x)) *
                                                static_cast<size_t>(p.bands);
      uint8_t* out =
          screen->rgb.data() +
          (static_cast<size_t>(sy) * static_cast<size_t>(screen->width) + static_cast<size_t>(sx)) *
              3;
      const unsigned a = p.bands == 4 ? in[3] : 255;
      // Integer blend, rounded by the 127: colour 200 over 100 at alpha 128 gives (25600 + 12700 +
      // 127) / 255 = 150. Alpha 255 yields exactly the new colour, alpha 0 exactly the old one.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>((in[c] * a + out[c] * (255 - a) + 127) / 255);
    }
  }
}

void Fill(const Rect& r, uint8_t grey, ScreenImage* screen) {
  // Clipping in the loop bounds means a zero or negative size, such as DrawFrame's inset of a
  // 1-pixel box, paints nothing.
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, screen->height); ++y) {
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, screen->width); ++x) {
      uint8_t* out =
          screen->rgb.data() +
          (static_cast<size_t>(y) * static_cast<size_t>(screen->width) + static_cast<size_t>(x)) *
              3;
      out[0] = out[1] = out[2] = grey;
    }
  }
}

// What is not drawn is shown as what it is: a framed box with its label, the same everywhere.
void DrawFrame(const Rect& r, const char* label_text, ScreenImage* screen) {
  Fill(r, 200, screen);
  // The inset fill leaves a one-pixel border of the lighter grey.
  Fill({r.x + 1, r.y + 1, r.w - 2, r.h - 2}, 48, screen);
  // Comes after the box is painted, so a tiny box or a libvips failure costs the label but not the
  // frame.
  if (!StartImaging() || r.w < 8 || r.h < 8) return;
  VipsRef text;
  if (V().vips_text(&text.image, label_text, "font", "DejaVu Sans", "width", r.w - 4, "height",
                std::max(r.h / 3, 6), "align", VIPS_ALIGN_CENTRE, "dpi", 96, nullptr) != 0) {
    V().vips_error_clear();
    return;
  }
  size_t size = 0;
  void* memory = V().vips_image_write_to_memory(text.image, &size);
  if (memory == nullptr) return;
  Picture label;
  label.width = V().vips_image_get_width(text.image);
  label.height = V().vips_image_get_height(text.image);
  label.bands = 4;
  // A uniformly light picture whose alpha is replaced below by the text mask, so Place paints the
  // letters with smooth edges and leaves the box visible around them.
  label.pixels.resize(static_cast<size_t>(label.width) * static_cast<size_t>(label.height) * 4,
                      220);
  // Bounded by both the mask's size and the label's pixels, one mask byte per pixel.
  for (size_t i = 0; i < size && i * 4 + 3 < label.pixels.size(); ++i) {
    label.pixels[i * 4 + 3] = static_cast<const uint8_t*>(memory)[i];
  }
  V().g_free(memory);
  Place(label,
        {r.x + (r.w - label.width) / 2, r.y + (r.h - label.height) / 2, label.width, label.height},
        screen);
}

// The unit a picture area shows at `at_ms`: its pictures repeat, each for its stay time.
std::optional<std::string> CurrentUnit(const pt::ptree& area, int64_t at_ms) {
  std::vector<std::pair<int64_t, std::string>> units;
  int64_t total = 0;
  for (const auto& [name, unit] : area) {
    if (name != "pic_unit") continue;
    // Seconds to milliseconds. A stay time of 0 or less counts as 1 second, so `total` is positive
    // once there is a unit and the modulo below cannot divide by zero.
    const int64_t stay = std::max<int64_t>(unit.get<int64_t>("<xmlattr>.stay_time", 1), 1) * 1000;
    units.emplace_back(stay, unit.get<std::string>("<xmlattr>.file", ""));
    total += stay;
  }
  if (units.empty()) return std::nullopt;
  // With stays of 5 s and 3 s the cycle is 8000 ms: at 14000, t is 6000, the first unit takes off
  // 5000, and 1000 falls in the second. At exactly 5000 the second unit is already showing.
  int64_t t = std::max<int64_t>(at_ms, 0) % total;
  for (const auto& [stay, file] : units) {
    if (t < stay) return file;
    t -= stay;
  }
  // The remainder is less than the sum of the stays, so the loop has returned by now; this gives
  // the function a result on its last path.
  return units.back().second;
}

}  // namespace

bool DecodePicture(std::string_view bytes, Picture* picture) {
  // Chosen by content, not file name. A BMP that DecodeBmp refuses is not tried with libvips.
  return bytes.starts_with("BM") ? DecodeBmp(bytes, picture) : DecodeOther(bytes, picture);
}

void PlacePicture(const Picture& picture, int x, int y, int width, int height,
                  ScreenImage* screen) {
  Place(picture, {x, y, width, height}, screen);
}

void DrawLabelledFrame(int x, int y, int width, int height, const char* label,
                       ScreenImage* screen) {
  DrawFrame({x, y, width, height}, label, screen);
}

bool DrawScreen(const fs::path& program_document, const RemoteFiles& files, int64_t at_ms,
                ScreenImage* screen, std::string* error) {
  pt::ptree document;
  // read_xml throws for a file it cannot open as well as for malformed XML; both become an error
  // text.
  try {
    pt::read_xml(program_document.string(), document);
  } catch (const std::exception& e) {
    *error = program_document.string() + ": " + e.what();
    return false;
  }
  const auto program = document.get_child_optional("program");
  if (!program) {
    *error = program_document.string() + ": no program element";
    return false;
  }
  const int w = program->get<int>("<xmlattr>.w", 0), h = program->get<int>("<xmlattr>.h", 0);
  // Tested before the canvas is allocated; a missing w or h reads as 0 and is refused too.
  if (w < 1 || h < 1 || w > kMaxScreenSide || h > kMaxScreenSide) {
    *error = "a program of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    return false;
  }
  screen->width = w;
  screen->height = h;
  screen->rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);  // black

  // One unreadable picture ends the whole drawing, so a preview does not quietly lack an area. An
  // empty name counts as unreadable.
  auto place = [&](const std::string& remote, const Rect& rect) {
    const fs::path local = remote.empty() ? fs::path() : files(remote);
    Picture picture;
    if (local.empty() || !LoadPicture(local, &picture)) {
      *error = "cannot read " + remote + (local.empty() ? "" : " (" + local.string() + ")");
      return false;
    }
    Place(picture, rect, screen);
    return true;
  };
  for (const auto& [name, area] : *program) {
    // The property tree keeps an element's attributes in a child of this name, which is not an
    // area.
    if (name == "<xmlattr>") continue;
    const Rect rect = AreaRect(area.get_child("<xmlattr>", pt::ptree()));
    if (name == "picture") {
      // An area without pic_unit elements is no error: it leaves what lies beneath it visible.
      if (auto unit = CurrentUnit(area, at_ms); unit && !place(*unit, rect)) return false;
    } else if (name == "video") {
      DrawFrame(rect, "video", screen);
    } else if (const auto face = area.get_optional<std::string>("<xmlattr>.bg_pic")) {
      if (!place(*face, rect)) return false;
    }
  }
  return true;
}

bool SaveScreenPng(const ScreenImage& screen, const fs::path& png, std::string* error) {
  if (!StartImaging()) {
    *error = "libvips could not start";
    return false;
  }
  VipsRef image;
  // Wraps the screen's pixels without copying them; `screen` outlives the image, which is released
  // on return.
  image.image = V().vips_image_new_from_memory(screen.rgb.data(), screen.rgb.size(), screen.width,
                                           screen.height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  size_t size = 0;
  if (image.image == nullptr ||
      V().vips_pngsave_buffer(image.image, &buffer, &size, "strip", TRUE, nullptr) != 0) {
    *error = std::string("cannot encode the PNG: ") + V().vips_error_buffer();
    V().vips_error_clear();
    return false;
  }
  std::ofstream out(png, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
  out.close();
  // Freed before the result is tested, so success and failure both release it.
  V().g_free(buffer);
  // Tested after close, because a full disk may show only when the last bytes are flushed. The
  // partial file is removed so that it cannot pass for a finished preview.
  if (out.fail()) {
    std::error_code ec;
    fs::remove(png, ec);
    *error = "cannot write " + png.string();
    return false;
  }
  return true;
}

}  // namespace solvane::composition
