/*
 * Draws programs to pixels along two routes and checks the colours or the refusal. The Preview
 * tests compose a playlist through the C functions, render one program at a given millisecond to a
 * PNG with KZ_RenderPreview, and decode that file again to look at single pixels. The DrawScreen
 * test skips the playlist and supplies a program document, a picture file and a lookup from
 * document file names to local paths. The converter libraries are bound once, before the first
 * Preview test runs.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/converter_binding.h"
#include "solvane/composition/image_prep.h"
#include "solvane/composition/screen_picture.h"
#include "tests/composition/pic_files.h"
#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

using Rgb = std::array<uint8_t, 3>;

// A picture file of one colour, w x h.
fs::path Solid(const fs::path& dir, const std::string& name, int w, int h, Rgb c) {
  std::string rgb;
  for (int i = 0; i < w * h; ++i) rgb.append(reinterpret_cast<const char*>(c.data()), 3);
  const fs::path path = dir / name;
  // EncodeBmp takes packed RGB without padding and pads the rows itself: a row of 7 pixels is 21
  // bytes here and 24 in the file.
  WriteBytes(path, EncodeBmp(reinterpret_cast<const uint8_t*>(rgb.data()), w, h, 3));
  return path;
}

// Stays 0 x 0 with no bytes when reading fails, so callers check the size before they ask for a
// pixel.
struct Png {
  int width = 0, height = 0;
  std::string rgb;
  Rgb At(int x, int y) const {
    // There is no range check. In a picture 96 wide, (39, 19) starts at byte (19 * 96 + 39) * 3 =
    // 5589.
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {static_cast<uint8_t>(rgb[i]), static_cast<uint8_t>(rgb[i + 1]),
            static_cast<uint8_t>(rgb[i + 2])};
  }
};

Png ReadPng(const fs::path& path) {
  Png png;
  Picture picture;
  // Three bands are required because At steps three bytes per pixel; a picture with alpha would
  // yield shifted colours instead of a clear failure.
  if (!DecodePicture(ReadBytes(path), &picture) || picture.bands != 3) return png;
  png.width = picture.width;
  png.height = picture.height;
  png.rgb.assign(picture.pixels.begin(), picture.pixels.end());
  return png;
}

class Preview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BindConverters({TesselLibrary(), (BuildLibDir() / "libchronel.so").string()});
  }
  void SetUp() override { playlist_ = KZ_CreatePlaylist(); }
  void TearDown() override { KZ_DestroyPlaylist(playlist_); }

  // A 96 x 32 program: pictures at (0,0) 40 x 20, red for 2 s then blue for 1 s; a video at
  // (48,0) 48 x 32; a clock at (0,20) 12 x 12.
  void Compose() {
    KZ_Program* program = KZ_CreateProgram(96, 32);
    KZ_PlaylistAddProgram(playlist_, program, 0, 0, nullptr, nullptr, nullptr, nullptr, 0x7F);
    KZ_Area* pictures = KZ_CreatePicArea(0, 0, 40, 20, 0, 0, 0);
    // 7 x 5 differs from the 40 x 20 area in size and shape, so the area's far corner takes the
    // colour only if the picture is stretched to fill it. The named strings keep the UTF-16 paths
    // alive for the c_str() calls below.
    const std::u16string red = Solid(dir_.path(), "red.bmp", 7, 5, {255, 0, 0}).u16string();
    const std::u16string blue = Solid(dir_.path(), "blue.bmp", 7, 5, {0, 0, 255}).u16string();
    KZ_PicAreaAddImageUnit(pictures, red.c_str(), 0, 0, 2);
    KZ_PicAreaAddImageUnit(pictures, blue.c_str(), 0, 0, 1);
    KZ_ProgramAddArea(program, pictures);
    KZ_Area* video = KZ_CreateVideoArea(48, 0, 48, 32, 0);
    // A thousand letters instead of encoded video: the frame the test expects does not depend on
    // real footage.
    WriteBytes(dir_.path() / "clip.mp4", std::string(1000, 'v'));
    KZ_VideoAreaAddUnit(video, (dir_.path() / "clip.mp4").u16string().c_str(), 0, 0);
    KZ_ProgramAddArea(program, video);
    KZ_ProgramAddArea(
        program, KZ_CreateClockStyleArea(0, 20, 12, 12, 0, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, 0, 0,
                                         0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 0, 0, 0, 1));
  }

  // The time is part of the file name, so the pictures of different moments never overwrite each
  // other.
  Png At(int32_t ms) {
    const fs::path png = dir_.path() / ("at-" + std::to_string(ms) + ".png");
    EXPECT_EQ(RESULT_OK, KZ_RenderPreview(playlist_, 0, ms, png.u16string().c_str()));
    return ReadPng(png);
  }

  ScratchDir dir_;
  KZ_Playlist* playlist_ = nullptr;
};

TEST_F(Preview, ShowsEachAreasCurrentPictureAtItsPlace) {
  Compose();
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
  // The two pictures repeat every 3000 ms. 1999 and 2000 lie on either side of the change, 3000 is
  // the first moment of the second round, and 5500 falls 2500 ms into it, where blue shows.
  struct {
    int32_t ms;
    Rgb pictures;
  } moments[] = {{0, red}, {1999, red}, {2000, blue}, {2999, blue}, {3000, red}, {5500, blue}};
  for (const auto& m : moments) {
    const Png png = At(m.ms);
    ASSERT_EQ(96, png.width);
    ASSERT_EQ(32, png.height);
    EXPECT_EQ(m.pictures, png.At(0, 0)) << m.ms << " ms";
    EXPECT_EQ(m.pictures, png.At(39, 19)) << m.ms << " ms";  // prepared at the area's size
    EXPECT_EQ(black, png.At(40, 10)) << m.ms << " ms";       // between the areas: the background
    // The video's frame, the same at every moment.
    EXPECT_EQ((Rgb{200, 200, 200}), png.At(48, 0));
    EXPECT_EQ((Rgb{200, 200, 200}), png.At(95, 31));
  }
  // The clock's face, drawn by the face renderer: something is on it.
  const Png png = At(0);
  // Counts non-black pixels in the clock's 12 x 12 square, which no other area touches. The low
  // bound, more than 4 of 144, leaves the exact look of the face open.
  int lit = 0;
  for (int y = 20; y < 32; ++y) {
    for (int x = 0; x < 12; ++x) lit += png.At(x, y) != Rgb{0, 0, 0};
  }
  EXPECT_GT(lit, 4);
}

TEST_F(Preview, RefusesWhatItCannotShow) {
  Compose();
  const std::u16string png = (dir_.path() / "p.png").u16string();
  // Its address is a non-null pointer that never came from KZ_CreatePlaylist, which has to be told
  // apart from a live handle.
  int dummy = 0;
  const struct {
    KZ_Playlist* playlist;
    int32_t program, ms;
    const char16_t* path;
    const char* cause;
  } cases[] = {
      {playlist_, 1, 0, png.c_str(), "the playlist has 1 programs, no program 1"},
      {playlist_, -1, 0, png.c_str(), "the program index and the time must not be negative"},
      {playlist_, 0, -5, png.c_str(), "the program index and the time must not be negative"},
      {playlist_, 0, 0, nullptr, "the PNG path is null or empty"},
      {playlist_, 0, 0, u"", "the PNG path is null or empty"},
      {reinterpret_cast<KZ_Playlist*>(&dummy), 0, 0, png.c_str(),
       "the playlist is no live playlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, KZ_RenderPreview(c.playlist, c.program, c.ms, c.path));
    // The error text is fetched right after the failing call and compared in full, so rewording a
    // message means changing the table.
    char cause[256];
    Sdk_GetLastError(cause, sizeof cause);
    EXPECT_STREQ(c.cause, cause);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "p.png"));

  // A picture that is gone is the caller's argument, as it is for a delivery.
  KZ_Program* program = KZ_CreateProgram(8, 8);
  // This becomes program 1, the index refused above as out of range, so the failure below is due
  // to the picture and not the index.
  KZ_PlaylistAddProgram(playlist_, program, 0, 0, nullptr, nullptr, nullptr, nullptr, 0x7F);
  KZ_Area* area = KZ_CreatePicArea(0, 0, 8, 8, 0, 0, 0);
  KZ_PicAreaAddImageUnit(area, u"/nonexistent/solvane/picture.png", 0, 0, 1);
  KZ_ProgramAddArea(program, area);
  EXPECT_NE(RESULT_OK, KZ_RenderPreview(playlist_, 1, 0, png.c_str()));
}

// The virtual card draws from files it was sent: damaged ones are refused, never read past.
TEST(DrawScreen, RefusesDamagedDocumentsAndPictures) {
  ScratchDir dir;
  // 48 bytes of pixels, which with 54 bytes of headers make a 102-byte BMP. Cutting it to 60 bytes
  // leaves intact headers and only 6 bytes of pixels.
  const std::string pixels(4 * 4 * 3, '\x7f');
  const std::string good_bmp = EncodeBmp(reinterpret_cast<const uint8_t*>(pixels.data()), 4, 4, 3);
  auto with_height = [&](int32_t h) {
    std::string b = good_bmp;
    // Bytes 22 to 25 hold the height, lowest byte first: 4000 is stored as a0 0f 00 00. The rest
    // of the file stays as it was, so the header promises 48000 bytes of pixels where 48 exist.
    for (int i = 0; i < 4; ++i) b[22 + static_cast<size_t>(i)] = static_cast<char>(h >> (8 * i));
    return b;
  };
  // An empty document stands for the well-formed default below, and an empty picture makes the
  // lookup return an empty path, so each case has one thing wrong. The huge size would come to 900
  // million pixels.
  const struct {
    const char* what;
    std::string document;
    std::string picture;
  } cases[] = {
      {"no program", "<list/>", good_bmp},
      {"no size", "<program w=\"0\" h=\"8\"/>", good_bmp},
      {"huge size", "<program w=\"30000\" h=\"30000\"/>", good_bmp},
      {"not XML", "<program w=\"8\"", good_bmp},
      {"truncated BMP", "", good_bmp.substr(0, 60)},
      {"BMP taller than its bytes", "", with_height(4000)},
      {"BMP of 2^31 rows", "", with_height(INT32_MIN)},
      {"not a picture", "", "BM but nothing more"},
      {"unknown file", "", ""},
  };
  for (const auto& c : cases) {
    const std::string document =
        !c.document.empty()
            ? c.document
            : "<program w=\"8\" h=\"8\"><picture x=\"0\" y=\"0\" w=\"8\" h=\"8\"><pic_unit "
              "stay_time=\"1\" file=\"/share/p.bmp\"/></picture></program>";
    WriteBytes(dir.path() / "program.xml", document);
    WriteBytes(dir.path() / "p.bmp", c.picture);
    ScreenImage screen;
    std::string error;
    const bool known = c.picture.size() > 0;
    // The lookup ignores the name it is asked for, since the default document refers to a single
    // file.
    EXPECT_FALSE(DrawScreen(
        dir.path() / "program.xml",
        [&](const std::string&) { return known ? dir.path() / "p.bmp" : fs::path(); }, 0, &screen,
        &error))
        << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace solvane::composition
