// Test helpers: decoding the page images tessel writes, and building fixture documents.
#ifndef TESTS_TESSEL_IMAGES_H_
#define TESTS_TESSEL_IMAGES_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessel::testing {

// 0xAARRGGBB pixels, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t Rgb(int x, int y) const { return At(x, y) & 0xFFFFFF; }
};

// Where the pixels a test looks for lie: how many, and their bounding box.
struct Box {
  int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
// The pixels `is` picks by colour (0xRRGGBB), in columns [x0, x1).
Box Find(const Image& img, const std::function<bool(uint32_t)>& is, int x0 = 0, int x1 = 1 << 30);
// The pixels of exactly this colour.
Box Find(const Image& img, uint32_t rgb);

// Parses the BMP by hand (checking every header field tessel writes); an empty image when
// the file is not one.
Image ReadBmp(const std::filesystem::path& path);
// Through Cairo's PNG loader; an empty image when the file does not decode.
Image ReadPng(const std::filesystem::path& path);

// A PNG of one colour, and the same bytes as RTF hex.
std::string SolidPng(int width, int height, uint32_t rgb);
std::string Hex(const std::string& bytes);
// A baseline JPEG of one colour (lossy: decoded pixels are near `rgb`, not equal).
std::string SolidJpeg(int width, int height, uint32_t rgb);
// Images of four colours, one a quadrant: top left, top right, bottom left, bottom right (the
// left and top halves take the odd pixel). Written a row at a time, so a large one costs a row.
using Quadrants = uint32_t[4];
std::string QuadrantPng(int width, int height, const Quadrants& rgb);
std::string QuadrantJpeg(int width, int height, const Quadrants& rgb);
// An RTF picture group of PNG or JPEG `bytes` (`blip` "pngblip" or "jpegblip"), drawn at exactly
// width x height pixels (goals in twips, 15 a pixel).
std::string PictGroup(const char* blip, const std::string& bytes, int width, int height);
// The same for a PNG of one colour, width x height pixels itself.
std::string PictGroup(int width, int height, uint32_t rgb);

// A fresh directory under /tmp, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Calls the exported ConvertFileTopic with UTF-8 paths.
int32_t Convert(const std::string& prefix, const std::filesystem::path& document, int filestyle,
                int showstunt, int w, int h, int picstyle, int blank);

}  // namespace tessel::testing

#endif  // TESTS_TESSEL_IMAGES_H_
