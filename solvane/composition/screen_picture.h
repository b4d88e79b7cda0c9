// What a card's screen shows at one moment of a program, drawn from the program's document and
// the prepared files it names: the host's preview and the virtual card's screen are both this
// picture, so what is previewed is what is sent.
#ifndef SOLVANE_COMPOSITION_SCREEN_PICTURE_H_
#define SOLVANE_COMPOSITION_SCREEN_PICTURE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// Draws the program document at `at_ms` from the program's start: every area at its place and
// size in document order; a picture area's current picture by its units' stay times (in
// seconds, 0 counted as 1), repeating; a face area's background picture; a video area as a
// labelled frame. False with `*error` saying why when the document or a file it names cannot
// be read.
bool DrawScreen(const std::filesystem::path& program_document, const RemoteFiles& files,
                int64_t at_ms, ScreenImage* screen, std::string* error);

// Writes the picture as a PNG; false with `*error` when it cannot be written whole.
bool SaveScreenPng(const ScreenImage& screen, const std::filesystem::path& png,
                   std::string* error);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_SCREEN_PICTURE_H_
