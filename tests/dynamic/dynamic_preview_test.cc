// KZ_RenderDynamicPreview: a page drawn from the very record the area sends, and the arguments
// it refuses.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/dynamic_page_picture.h"
#include "solvane/composition/host_object.h"
#include "solvane/composition/image_prep.h"
#include "solvane/dynamic/dynamic_area.h"
#include "solvane/util/bytes.h"
#include "tools/cardsim/card.h"

// Text pages are drawn by libvips through Pango, whose font libraries keep their caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name and reads one pattern per line. Leaks with a
  // frame in these libraries are ignored, while leaks elsewhere still fail the run. Without the
  // sanitizer nothing calls it.
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\nleak:libexpat.so\n";
}

namespace solvane::dynamic {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<uint8_t, 3>;

// Gives each test a fresh directory for its PNG files and destroys the areas made through Area. No
// card is involved unless a test starts one itself, since previews are drawn in the host process.
class DynamicPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("solvane-dynamic-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (KZ_DynamicArea* a : areas_) KZ_DestroyDynamic(a);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup cannot turn a passing
    // test into a failing one.
    fs::remove_all(dir_, ec);
  }
  KZ_DynamicArea* Area(int kind, int width = 96, int height = 24) {
    // Number 3 at (10, 20) is fixed. A test that needs a second area on the card beside this one
    // has to create it directly, under another number.
    KZ_DynamicArea* a = KZ_CreateDynamicArea(3, 10, 20, width, height, 0, 0, 0, 0, 0, 0, kind, 0);
    areas_.push_back(a);
    return a;
  }
  std::u16string Png(const std::string& name) const { return (dir_ / name).u16string(); }

  // The PNG as 8-bit RGB rows.
  composition::ScreenImage Read(const std::string& name) const {
    composition::ScreenImage image;
    std::ifstream in(dir_ / name, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    composition::Picture picture;
    // A missing file, undecodable data or another band count gives an image of size 0 x 0, so
    // tests assert the size before they look at pixels.
    if (!composition::DecodePicture(bytes, &picture) || picture.bands != 3) return image;
    image.width = picture.width;
    image.height = picture.height;
    image.rgb = std::move(picture.pixels);
    return image;
  }

  fs::path dir_;
  std::vector<KZ_DynamicArea*> areas_;
};

Rgb At(const composition::ScreenImage& s, int x, int y) {
  // Rows are packed without padding, three bytes a pixel: (95, 23) in an image 96 wide starts at
  // (23 * 96 + 95) * 3 = 6909. The coordinates are not checked against the size.
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 3;
  return {s.rgb[i], s.rgb[i + 1], s.rgb[i + 2]};
}

// The records of a document of text pages, cut out as the card cuts them: 19 bytes and the
// length at offset 15.
std::vector<Bytes> TextRecords(const Bytes& document) {
  std::vector<Bytes> records;
  for (size_t at = 33; at + 19 <= document.size();) {
    // Records vary in length, so each one has to be measured to find the next: a text of 85 bytes
    // at 33 ends at 33 + 19 + 85 = 137.
    const size_t end = at + 19 + util::GetLe32(&document[at + 15]);
    records.emplace_back(document.begin() + static_cast<std::ptrdiff_t>(at),
                         document.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return records;
}

TEST_F(DynamicPreview, DrawsTheTextPageThatIsSent) {
  KZ_DynamicArea* area = Area(kTextPage);
  ASSERT_NE(0, KZ_DynamicAreaAddStrPage(area, 0, 0, 0, 0x00FF0000, 0, 0, 0, 0, 0, 0, u"first",
                                        0x000000FF, u"", 12));
  ASSERT_NE(0, KZ_DynamicAreaAddStrPage(area, 1, 0, 0, 0x0000FF00, 0, 1, 0, 1, 0, 0, u"Grüße\n世界",
                                        0x00FFFFFF, u"DejaVu Sans", 10));
  // Pages are picked by an index from 0, so 1 is the second page. Its green background tells it
  // from the first, whose colour has no green in it.
  ASSERT_EQ(RESULT_OK, KZ_RenderDynamicPreview(area, 1, Png("page1.png").c_str()));
  const composition::ScreenImage shown = Read("page1.png");
  ASSERT_EQ(96, shown.width);
  ASSERT_EQ(24, shown.height);
  EXPECT_EQ((Rgb{0, 255, 0}), At(shown, 95, 23));  // the second page's background
  int ink = 0;                                     // white over green: red is the ink's coverage
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 96; ++x) ink += At(shown, x, y)[0] > 128;
  }
  // The exact count depends on the fonts installed, so the bound only asks for visible text.
  EXPECT_GT(ink, 20);

  // What the card draws from the document it is sent is the same picture.
  Bytes document;
  composition::WithObject<DynamicArea>(area, composition::HandleKind::kDynamicArea,
                                       [&](DynamicArea& a) { document = a.Document(); });
  const std::vector<Bytes> records = TextRecords(document);
  ASSERT_EQ(2u, records.size());
  composition::ScreenImage drawn;
  std::string error;
  // The record is passed whole, its 19-byte head included, because colours and text length are
  // read from there.
  ASSERT_EQ(composition::PageFault::kNone,
            composition::DrawDynamicPage(kTextPage, records[1], 96, 24, &drawn, &error))
      << error;
  EXPECT_EQ(drawn.rgb, shown.rgb);
}

TEST_F(DynamicPreview, DrawsAPicturePageAtTheAreasSize) {
  KZ_DynamicArea* area = Area(kPicturePage, 32, 16);
  std::string pixels;
  // None of the three bytes is zero, so appending the literal adds all of them. They also differ
  // from each other, which would expose swapped channels, as BMP stores blue first.
  for (int i = 0; i < 8 * 4; ++i) pixels += "\x10\x80\xF0";
  const std::string bmp =
      composition::EncodeBmp(reinterpret_cast<const uint8_t*>(pixels.data()), 8, 4, 3);
  ASSERT_NE(0, KZ_DynamicAreaAddPicPage(area, 0, 0, 0, "p", static_cast<int32_t>(bmp.size()),
                                        reinterpret_cast<const uint8_t*>(bmp.data())));
  ASSERT_EQ(RESULT_OK, KZ_RenderDynamicPreview(area, 0, Png("picture.png").c_str()));
  const composition::ScreenImage shown = Read("picture.png");
  ASSERT_EQ(32, shown.width);
  ASSERT_EQ(16, shown.height);
  // The 8 x 4 picture is enlarged four times to 32 x 16. With a single colour, scaling cannot
  // blend in anything else, so the middle pixel must match exactly.
  EXPECT_EQ((Rgb{0x10, 0x80, 0xF0}), At(shown, 16, 8));
}

TEST_F(DynamicPreview, RefusesWhatItCannotShow) {
  KZ_DynamicArea* texts = Area(kTextPage);
  ASSERT_NE(0, KZ_DynamicAreaAddStrPage(texts, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"x", 0, u"", 12));
  // Areas of no width, of an unknown kind or with undecodable picture bytes still accept pages;
  // the refusal comes only when the preview tries to draw them.
  KZ_DynamicArea* empty = Area(kTextPage, 0, 24);
  ASSERT_NE(0, KZ_DynamicAreaAddStrPage(empty, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"x", 0, u"", 12));
  KZ_DynamicArea* odd_kind = Area(5);
  ASSERT_NE(0, KZ_DynamicAreaAddStrPage(odd_kind, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"x", 0, u"", 12));
  KZ_DynamicArea* garbage = Area(kPicturePage);
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  ASSERT_NE(0, KZ_DynamicAreaAddPicPage(garbage, 0, 0, 0, "j", sizeof junk, junk));
  KZ_DynamicArea* gone = KZ_CreateDynamicArea(1, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, kTextPage, 0);
  KZ_DestroyDynamic(gone);
  int not_an_area = 0;
  // A live handle of another type: being known to the library is not enough, its kind has to match
  // too.
  KZ_Playlist* playlist = KZ_CreatePlaylist();

  const std::u16string png = Png("never.png");
  const struct {
    const char* what;
    KZ_DynamicArea* area;
    int32_t page;
    const solvane_char16* path;
    const char* cause;  // what the last error begins with
  } cases[] = {
      {"a null area", nullptr, 0, png.c_str(), "the area is no live dynamic area"},
      {"a foreign pointer", reinterpret_cast<KZ_DynamicArea*>(&not_an_area), 0, png.c_str(),
       "the area is no live dynamic area"},
      {"a playlist", reinterpret_cast<KZ_DynamicArea*>(playlist), 0, png.c_str(),
       "the area is no live dynamic area"},
      {"a destroyed area", gone, 0, png.c_str(), "the area is no live dynamic area"},
      {"a negative page", texts, -1, png.c_str(), "the page index must not be negative"},
      {"a page past the last", texts, 1, png.c_str(), "the area has no page 1"},
      {"a null path", texts, 0, nullptr, "the PNG path is null or empty"},
      {"an empty path", texts, 0, u"", "the PNG path is null or empty"},
      {"an area of no width", empty, 0, png.c_str(), "dynamic preview: an area of 0 x "},
      {"a kind the card has no pages of", odd_kind, 0, png.c_str(),
       "dynamic preview: pages of kind "},
      {"a picture page of no picture", garbage, 0, png.c_str(),
       "dynamic preview: a picture page of no picture a card reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, KZ_RenderDynamicPreview(c.area, c.page, c.path));
    char cause[256];
    Sdk_GetLastError(cause, sizeof cause);
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(0u, std::string(cause).rfind(c.cause, 0)) << cause;
    EXPECT_FALSE(fs::exists(dir_ / "never.png"));
  }
  KZ_DestroyPlaylist(playlist);
}

// Before any program is played the card shows its areas on a black screen of its size; a page it
// cannot draw is left out and the rest still shows.
TEST_F(DynamicPreview, TheVirtualCardDrawsItsShownAreasOnItsScreen) {
  cardsim::CardConfig config;
  config.address = "127.0.44.45";
  config.udp = false;
  config.state.screen_file = (dir_ / "screen.png").string();
  // The int32_t braces choose the integer alternative of the key's value, which can also be a
  // string.
  config.state.keys["ScreenWidth"] = int32_t{64};
  config.state.keys["ScreenHeight"] = int32_t{32};
  cardsim::Card card(config);
  ASSERT_EQ(0, card.Start());
  const char* ip = config.address.c_str();

  KZ_DynamicArea* text = Area(kTextPage, 40, 16);  // at (10, 20): its last rows run off
  ASSERT_NE(0, KZ_DynamicAreaAddStrPage(text, 0, 0, 0, 0x00FF0000, 0, 0, 0, 0, 0, 0, u"Ab\nc",
                                        0x0000FFFF, u"", 12));
  ASSERT_EQ(RESULT_OK, KZ_RenderDynamicPreview(text, 0, Png("page.png").c_str()));
  ASSERT_EQ(RESULT_OK, Net_UpdateDynamicArea(ip, text));
  const composition::ScreenImage page = Read("page.png");
  // Read as soon as the update returns, so the card must have written its screen by then.
  const composition::ScreenImage shown = Read("screen.png");
  ASSERT_EQ(64, shown.width);
  ASSERT_EQ(32, shown.height);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The area spans x 10 to 49 and y 20 to 35, but the screen ends at row 31, so 12 of its 16
      // rows show. Everything outside must be black.
      const bool inside = x >= 10 && x < 50 && y >= 20;
      const Rgb want = inside ? At(page, x - 10, y - 20) : Rgb{0, 0, 0};
      // Asserting stops at the first wrong pixel instead of reporting up to 2048 of them.
      ASSERT_EQ(want, At(shown, x, y)) << x << "," << y;
    }
  }

  // Number 1 leaves the text area in place, and the full screen size means that drawing this area
  // at all would change the picture.
  KZ_DynamicArea* broken = KZ_CreateDynamicArea(1, 0, 0, 64, 32, 0, 0, 0, 0, 0, 0, kPicturePage, 0);
  areas_.push_back(broken);
  // The BMP signature followed by nothing usable, so the data is recognised as a type and fails
  // later than plain text would.
  const uint8_t junk[] = {'B', 'M', 0xFF, 0xFF};
  ASSERT_NE(0, KZ_DynamicAreaAddPicPage(broken, 0, 0, 0, "j", sizeof junk, junk));
  EXPECT_EQ(RESULT_OK, Net_UpdateDynamicArea(ip, broken));
  EXPECT_EQ(shown.rgb, Read("screen.png").rgb);

  EXPECT_EQ(RESULT_OK, Net_RemoveDynamicArea(ip, -1));
  EXPECT_EQ(std::vector<uint8_t>(64 * 32 * 3, 0), Read("screen.png").rgb);
  // Stopped before TearDown removes the directory that the card writes its screen into.
  card.Stop();
}

}  // namespace
}  // namespace solvane::dynamic
