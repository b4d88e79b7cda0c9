// What a card's screen shows at one moment of a program, drawn from the program's document and
// the prepared files it names: the host's preview and the virtual card's screen are both this
// picture, so what is previewed is what is sent.
#ifndef SOLVANE_COMPOSITION_SCREEN_PICTURE_H_
#define SOLVANE_COMPOSITION_SCREEN_PICTURE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::composition {

// The local file behind a remote path of a document ("/share/<digest>.bmp"); empty when there
// is none.
using RemoteFiles = std::function<std::filesystem::path(const std::string& remote)>;

// 8-bit RGB, top-down rows.
struct ScreenImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// The largest screen drawn; a program claiming more is refused (its size is 16-bit signed).
inline constexpr int kMaxScreenSide = 8192;

// A decoded picture: 8-bit rows of 3 (RGB) or 4 (RGBA) bands.
struct Picture {
  int width = 0, height = 0, bands = 3;
  std::vector<uint8_t> pixels;
};

// The uncompressed 24- or 32-bit BMP the SDK writes, or any picture libvips reads (PNG, JPEG,
// ...), as 8-bit sRGB; false when it is damaged or larger than a screen in either side.
bool DecodePicture(std::string_view bytes, Picture* picture);

// Lays the picture's top left at (x, y), cut to `width` x `height` and to the screen; alpha
// blends over what is there.
void PlacePicture(const Picture& picture, int x, int y, int width, int height, ScreenImage* screen);

// A framed grey box over the rectangle with `label` centred in it: what the screen shows for
// content it does not draw (a video, content the card fetches itself).
void DrawLabelledFrame(int x, int y, int width, int height, const char* label, ScreenImage* screen);

// Draws the program document at `at_ms` from the program's start: every area at its place and
// size in document order; a picture area's current picture by its units' stay times (in
// seconds, 0 counted as 1), repeating; a face area's background picture; a video area as a
// labelled frame. False with `*error` saying why when the document or a file it names cannot
// be read.
bool DrawScreen(const std::filesystem::path& program_document, const RemoteFiles& files,
                int64_t at_ms, ScreenImage* screen, std::string* error);

// Writes the picture as a PNG; false with `*error` when it cannot be written whole.
bool SaveScreenPng(const ScreenImage& screen, const std::filesystem::path& png, std::string* error);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_SCREEN_PICTURE_H_
