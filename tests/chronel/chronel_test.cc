// libchronel.so as the SDK calls it: a face record of pointer-sized slots, the integer 1.
#include "chronel/chronel.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Convert = int32_t (*)(const uintptr_t*, int32_t);

// A record of `n` slots whose texts and paths live as long as it does.
class Record {
 public:
  // All slots start at zero, so one left untouched reads as 0, or as a null pointer where a text
  // is expected.
  explicit Record(size_t n) : slots_(n, 0) {}
  // Offsets count 4 bytes per slot although a slot is pointer-sized: 0x38 means slot 14. A
  // negative value is sign-extended, so -1 sets every bit of the slot. An offset past the record
  // throws.
  void Set(size_t offset, int64_t value) { slots_.at(offset / 4) = static_cast<uintptr_t>(value); }
  // Each text gets its own heap object because the slot keeps a raw pointer into it. Held by value
  // in the vector, a short string would move when the vector grows and the slot would dangle.
  void SetText(size_t offset, std::u16string text) {
    texts_.push_back(std::make_unique<std::u16string>(std::move(text)));
    slots_.at(offset / 4) = reinterpret_cast<uintptr_t>(texts_.back()->c_str());
  }
  // The closing slots: picture path, matrix path, 1, 0.
  void SetPaths(const fs::path& picture, const fs::path& matrix) {
    // With 31 slots the picture path goes to slot 27, the matrix path to 28 and the 1 to 29; slot
    // 30 keeps its 0. The slot count must therefore be exact for the kind.
    const size_t n = slots_.size();
    SetText((n - 4) * 4, Wide(picture.string()));
    SetText((n - 3) * 4, Wide(matrix.string()));
    slots_[n - 2] = 1;
  }
  const uintptr_t* data() const { return slots_.data(); }

  // Widens byte by byte, which is right for ASCII only.
  static std::u16string Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

 private:
  std::vector<uintptr_t> slots_;
  std::vector<std::unique_ptr<std::u16string>> texts_;
};

// One converter with the size of its record and the offsets of its texts, so that a test can run
// the same checks on each kind in turn.
struct Kind {
  const char* name;
  Convert convert;
  size_t slots;
  std::vector<size_t> text_offsets;  // slots that point at texts
};
const Kind kKinds[] = {
    {"time", ConvertTimefileResource, 31, {0x0C, 0x38}},
    {"lunar", ConvertLuarfileResource, 28, {0x0C, 0x38}},
    {"countdown", ConvertChrofileResource, 44, {0x10, 0x48, 0x54, 0x60, 0x6C, 0x70, 0x74, 0x88}},
    {"clock", ConvertClockfileResource, 70, {0x08, 0x10, 0x78, 0x90, 0xA8, 0xC0}}};

class ChronelTest : public testing::Test {
 protected:
  // The directory name carries the process id and the test name, so parallel runs do not share
  // files. Anything left from an earlier run is removed first, because the tests compare the full
  // directory listing.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("chronel-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // The iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Width and height of a PNG, or -1, -1 when it does not load.
std::pair<int, int> PngSize(const fs::path& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  std::pair<int, int> size{-1, -1};
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  }
  // cairo returns a surface object even when loading fails, so it is destroyed on both paths.
  cairo_surface_destroy(s);
  return size;
}

// Finds the row by the stride in bytes, then takes the x-th 32-bit pixel and masks off the top
// byte, leaving 0xRRGGBB.
uint32_t Pixel(const fs::path& path, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  const unsigned char* row =
      cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
  cairo_surface_destroy(s);
  return pixel;
}

TEST_F(ChronelTest, EachKindWritesBothFilesAtTheAreaSize) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Record record(kind.slots);
    record.Set(0x00, 96);
    record.Set(0x04, 48);
    record.SetPaths(dir_ / "tmp.png", dir_ / "tmp.matrix");
    ASSERT_EQ(1, kind.convert(record.data(), 1));
    EXPECT_EQ(std::make_pair(96, 48), PngSize(dir_ / "tmp.png"));
    const std::string matrix = Read(dir_ / "tmp.matrix");
    EXPECT_EQ(0u, matrix.find("chronel-matrix 1\nface " + std::string(kind.name) + " 96 48\n"))
        << matrix;
    // An exact list, so a temporary file left beside the two results would fail the test.
    EXPECT_EQ((std::vector<std::string>{"tmp.matrix", "tmp.png"}), Files());
  }
}

// The lines in present must occur in the matrix and those in absent must not. In the count-down
// case slots 0x44 and 0x5C are 0, so days and minutes vanish along with their labels d and m. For
// the clock, a hand value of 5 is written as 0.5 and the colour 0x00FF0000 as ff0000.
TEST_F(ChronelTest, LiveFieldsAndTextsOfEachKindReachTheMatrix) {
  const struct {
    const char* what;
    Kind kind;
    std::vector<std::pair<size_t, int64_t>> numbers;
    std::vector<std::pair<size_t, std::u16string>> texts;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"time: title, clock digits, footer",
       kKinds[0],
       {},
       {{0x0C, u"Beijing"}, {0x38, u"UTC+8"}},
       {"text - ", "Beijing\n", "field time ", "UTC+8\n"},
       {"field days"}},
      {"lunar: the lunar date line",
       kKinds[1],
       {},
       {{0x0C, u"农历"}},
       {"field lunar_date ", "农历\n"},
       {"field time "}},
      {"count-down: hours and seconds only",
       kKinds[2],
       {{0x44, 0}, {0x50, 1}, {0x5C, 0}, {0x68, 1}},
       {{0x48, u"d"}, {0x54, u"h"}, {0x60, u"m"}, {0x6C, u"s"}},
       {"field hours ", "field seconds ", " h\n", " s\n"},
       {"field days", "field minutes", " d\n", " m\n"}},
      {"clock: the hands with their colours",
       kKinds[3],
       {{0x48, 5},
        {0x4C, 2},
        {0x50, 0x00FF0000},
        {0x54, 6},
        {0x58, 3},
        {0x5C, 0x0000FF00},
        {0x60, 7},
        {0x64, 1},
        {0x68, 0x000000FF}},
       {},
       {"hand hour 0.5 2 ff0000\n", "hand minute 0.6 3 00ff00\n", "hand second 0.7 1 0000ff\n"},
       {"field "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record record(c.kind.slots);
    record.Set(0x00, 200);
    record.Set(0x04, 120);
    for (const auto& [offset, value] : c.numbers) record.Set(offset, value);
    for (const auto& [offset, text] : c.texts) record.SetText(offset, text);
    record.SetPaths(dir_ / "tmp.png", dir_ / "tmp.matrix");
    ASSERT_EQ(1, c.kind.convert(record.data(), 1));
    const std::string matrix = Read(dir_ / "tmp.matrix");
    for (const std::string& line : c.present)
      EXPECT_NE(std::string::npos, matrix.find(line)) << line << "\n" << matrix;
    for (const std::string& line : c.absent)
      EXPECT_EQ(std::string::npos, matrix.find(line)) << line << "\n" << matrix;
  }
}

// On a 101 by 101 face the centre is pixel 50, 50. The two check points lie 30 pixels from it,
// straight below and straight to the left.
TEST_F(ChronelTest, ClockHandsAreDrawnInTheRecordsColours) {
  Record record(70);
  record.Set(0x00, 101);
  record.Set(0x04, 101);
  record.Set(0x48, 5);
  record.Set(0x4C, 4);
  record.Set(0x50, 0x00FF0000);  // hour: red, at 10:10 it points up and to the left
  record.Set(0x54, 6);
  record.Set(0x58, 4);
  record.Set(0x5C, 0x0000FF00);  // minute: green, straight up past two o'clock
  record.Set(0x60, 7);
  record.Set(0x64, 4);
  record.Set(0x68, 0x000000FF);  // second: blue, straight down at 30 s
  record.SetPaths(dir_ / "tmp.png", dir_ / "tmp.matrix");
  ASSERT_EQ(1, ConvertClockfileResource(record.data(), 1));
  EXPECT_EQ(0x0000FFu, Pixel(dir_ / "tmp.png", 50, 50 + 30));  // on the second hand
  EXPECT_EQ(0x000000u, Pixel(dir_ / "tmp.png", 50 - 30, 50));  // nine o'clock: no hand
}

TEST_F(ChronelTest, UnusualRecordsNeitherCrashNorWriteElsewhere) {
  const std::u16string long_text(100000, u'8');
  const struct {
    const char* what;
    int64_t width, height;
    std::pair<int, int> drawn;
  } cases[] = {
      {"zero size", 0, 0, {1, 1}},
      {"negative size", -7, -32768, {1, 1}},
      {"wider than any screen", 32767, 2, {8192, 2}},
  };
  for (const Kind& kind : kKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
      Record record(kind.slots);
      record.Set(0x00, c.width);
      record.Set(0x04, c.height);
      // Every text slot but the paths holds a long text, every number slot -1 (all bits set).
      for (size_t offset = 8; offset < (kind.slots - 4) * 4; offset += 4) record.Set(offset, -1);
      // Must follow the loop above, which also puts -1 into the text slots; these calls replace it
      // with valid pointers.
      for (size_t offset : kind.text_offsets) record.SetText(offset, long_text);
      record.SetPaths(dir_ / "tmp.png", dir_ / "tmp.matrix");
      // The return value is left unchecked; what counts is that the picture has the clamped size,
      // here 1 by 1 or 8192 by 2, and that nothing else appears in the directory.
      kind.convert(record.data(), 1);
      EXPECT_EQ(c.drawn, PngSize(dir_ / "tmp.png"));
      EXPECT_EQ((std::vector<std::string>{"tmp.matrix", "tmp.png"}), Files());
    }
  }
}

TEST_F(ChronelTest, RefusesPathsItCannotWriteWhole) {
  fs::create_directories(dir_ / "elsewhere");
  const fs::path victim = dir_ / "elsewhere" / "keep.txt";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // first conversion.
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir_ / "link.png");
  const struct {
    const char* what;
    fs::path picture, matrix;
  } cases[] = {
      {"directory missing", dir_ / "none" / "tmp.png", dir_ / "none" / "tmp.matrix"},
      {"picture path is a link", dir_ / "link.png", dir_ / "tmp.matrix"},
      {"both paths the same", dir_ / "tmp.png", dir_ / "tmp.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record record(31);
    record.Set(0x00, 16);
    record.Set(0x04, 16);
    record.SetPaths(c.picture, c.matrix);
    EXPECT_EQ(0, ConvertTimefileResource(record.data(), 1));
    // A refusal leaves nothing new behind, not even the file whose own path was good, such as
    // tmp.matrix in the link case.
    EXPECT_EQ((std::vector<std::string>{"elsewhere", "link.png"}), Files());
    EXPECT_EQ("keep", Read(victim));
  }
  // Its path slots are still 0, so the converter gets null pointers for both paths.
  Record no_paths(31);
  EXPECT_EQ(0, ConvertTimefileResource(no_paths.data(), 1));
  EXPECT_EQ(0, ConvertTimefileResource(nullptr, 1));
}

}  // namespace
