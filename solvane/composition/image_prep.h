// Preparing pictures for a card: any image file redrawn at exactly an area's size and saved in
// the format its target's extension names. Built on libvips; BMP is written by our own writer.
#ifndef SOLVANE_COMPOSITION_IMAGE_PREP_H_
#define SOLVANE_COMPOSITION_IMAGE_PREP_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace solvane::composition {

// Loads and starts libvips once per process, on the first picture that needs it (never at
// Sdk_Init: text-only work does not pay for it), with its operation cache off (a host may
// rewrite an image under the same name), its messages kept off the host's terminal and none of
// its loadable modules but the one BMP needs, and that only on the first BMP. False when it
// cannot start; every later call gives the same answer. Safe from any thread.
bool StartImaging();

// Whether libvips has been started in this process. JPEG sources drawn as BMP never start it.
bool ImagingStarted();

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

// Draws `source` at exactly `width` x `height` (aspect ratio not kept; Catmull-Rom, from a
// JPEG decoded already shrunk to no less than twice that size; upright by its EXIF orientation;
// palette, grey and 16-bit sources as 8-bit RGB, with alpha when they have it) and saves it to
// `target` in the format of the extension of its file name, compared exactly: "bmp" (24-bit,
// 32-bit with alpha), "jpg" (quality 100) or "png". With `digest`, also gives the MD5 of the
// bytes written (as FileDigest of the target would), so the caller need not read them back. On
// any fault no target file is left. `scratch`, when given, holds the file's bytes while they
// are made: a thread preparing many pictures passes the same one and so reuses its memory.
// Safe from any thread; nothing is cached between calls.
ImageFault ScaleImage(const std::filesystem::path& source, const std::filesystem::path& target,
                      int32_t width, int32_t height, std::string* digest = nullptr,
                      std::string* scratch = nullptr);

// An uncompressed bottom-up BMP (BITMAPINFOHEADER) of `bands` 3 (RGB) or 4 (RGBA) top-down
// 8-bit rows, written as 24-bit BGR or 32-bit BGRA.
std::string EncodeBmp(const uint8_t* pixels, int32_t width, int32_t height, int bands);
// The same in two steps, so rows can go into the file's bytes as they are drawn: `*frame` made
// the headers and zeroed rows (reusing its memory), then each row y (from the top) put in its
// place.
void MakeBmpFrame(std::string* frame, int32_t width, int32_t height, int bands);
void PutBmpRow(std::string* frame, int32_t width, int32_t height, int bands, int32_t y,
               const uint8_t* row);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_IMAGE_PREP_H_
