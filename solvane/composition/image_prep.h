// Preparing pictures for a card: any image file redrawn at exactly an area's size and saved in
// the format its target's extension names. Built on libvips; BMP is written by our own writer.
#ifndef SOLVANE_COMPOSITION_IMAGE_PREP_H_
#define SOLVANE_COMPOSITION_IMAGE_PREP_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace solvane::composition {

// Starts libvips once per process, with its operation cache off (a host may rewrite an image
// under the same name) and its messages kept off the host's terminal. False when it cannot
// start; every later call gives the same answer. Safe from any thread.
bool StartImaging();

enum class ImageEncoder { kBmp, kJpeg, kPng };

// The encoder for a MIME type ("image/bmp", "image/jpeg", "image/png", compared exactly): its
// index in our encoder table, with `*encoder` set; -1 and `*encoder` unchanged for any other.
int FindEncoder(std::u16string_view mime, ImageEncoder* encoder);

enum class ImageFault {
  kNone,
  kNotStarted,  // libvips could not start
  kNoEncoder,   // the target's extension is not exactly bmp, jpg or png
  kBadSize,     // width or height below 1
  kUnreadable,  // the source is missing, of no format libvips reads, damaged, or larger than
                // 64 Mi pixels
  kDraw,        // the picture could not be drawn or encoded
  kWrite,       // the target could not be written whole
};
const char* ImageFaultName(ImageFault fault);

// Draws `source` at exactly `width` x `height` (aspect ratio not kept; bicubic; upright by its
// EXIF orientation; palette, grey and 16-bit sources as 8-bit RGB, with alpha when they have
// it) and saves it to `target` in the format of the extension of its file name, compared
// exactly: "bmp" (24-bit, 32-bit with alpha), "jpg" (quality 100) or "png". On any fault no
// target file is left. Safe from any thread; nothing is cached between calls.
ImageFault ScaleImage(const std::filesystem::path& source, const std::filesystem::path& target,
                      int32_t width, int32_t height);

// An uncompressed bottom-up BMP (BITMAPINFOHEADER) of `bands` 3 (RGB) or 4 (RGBA) top-down
// 8-bit rows, written as 24-bit BGR or 32-bit BGRA.
std::string EncodeBmp(const uint8_t* pixels, int32_t width, int32_t height, int bands);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_IMAGE_PREP_H_
