// Face areas written into a program: renderer calls, digest names, lists and elements.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/converter_binding.h"
#include "solvane/composition/face_area.h"
#include "solvane/platform/code_page.h"
#include "tests/composition/pic_files.h"
#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

// A renderer that writes "picture W" and "matrix W" (W the record's width) and remembers the
// paths it was given.
std::vector<std::pair<std::string, std::string>> rendered;

// The record closes with four slots, and the picture path is the first of them. SlotText takes a
// byte offset and a slot counts 4, so in a record of 31 slots this path sits at (31 - 4) * 4 =
// 0x6C.
std::string PicturePath(const FaceRecord& record) {
  return platform::Utf16ToUtf8(SlotText(record, (record.size() - 4) * 4));
}
// The matrix path is one slot further on, at 0x70 in the same 31-slot record.
std::string MatrixPath(const FaceRecord& record) {
  return platform::Utf16ToUtf8(SlotText(record, (record.size() - 3) * 4));
}

// What gets written depends on the width alone. Two areas of equal width therefore end up with
// equal digests whatever their kind, and a test that wants to tell its areas apart has to give
// them different widths.
void FakeRenderer(const FaceRecord& record) {
  rendered.emplace_back(PicturePath(record), MatrixPath(record));
  // A slot is unsigned and pointer-sized, so the cast lets a sign-extended negative width print as
  // a negative number instead of a huge one.
  const std::string width = std::to_string(static_cast<intptr_t>(record.slot(0)));
  WriteBytes(PicturePath(record), "picture " + width);
  WriteBytes(MatrixPath(record), "matrix " + width);
}

class FaceAreaDocument : public testing::Test {
 protected:
  void SetUp() override {
    // The list is a global that outlives the fixture, so calls from an earlier test in the same
    // process would otherwise be counted here.
    rendered.clear();
    SetFaceRendererForTesting(FakeRenderer);
  }
  void TearDown() override {
    // The renderer is set outside the fixture as well, and without this FakeRenderer would stay
    // installed after the test.
    SetFaceRendererForTesting(nullptr);
    KZ_DestroyPlaylist(playlist_);
  }

  // One program of `areas`, written into the scratch directory.
  WriteFault Write(std::initializer_list<KZ_Area*> areas) {
    // This overwrites playlist_, so a test that calls Write more than once must destroy the
    // previous playlist first, or its handle is lost.
    playlist_ = KZ_CreatePlaylist();
    KZ_Program* program = KZ_CreateProgram(256, 128);
    for (KZ_Area* area : areas) KZ_ProgramAddArea(program, area);
    KZ_PlaylistAddProgram(playlist_, program, 0, 0, u"", u"", u"", u"", 0);
    // The fault is returned and not checked here, because some tests expect one. The names of the
    // written files are added to lists_.
    return Object<Playlist>(playlist_, HandleKind::kPlaylist)->Serialize(scratch_.path(), &lists_);
  }
  fs::path ProgramDir() const { return scratch_.path() / "program_0"; }
  // The playlist is the last entry and the program comes just before it. With fewer than two
  // entries the unsigned index wraps around, and at() throws instead of reading a wrong file.
  std::string ProgramDocument() const { return ReadBytes(lists_.local.at(lists_.size() - 2)); }

  ScratchDir scratch_;
  KZ_Playlist* playlist_ = nullptr;
  FileLists lists_;
};

// Digests of the fake renderer's files, from md5sum.
const char kPicture64[] = "345ad9a1a801c39ecd882df65f2d891e";
const char kMatrix64[] = "23cc5583e27b5dc0b4bd1394d4db7660";
const char kPicture32[] = "cbbe90b69e179ce8c4f096a5a6a2d8c0";
const char kMatrix32[] = "04cd8a62516b43a9246e0a3074b2d7b6";
const char kPicture16[] = "1dc40aca5f2832417eef520dc2d15270";
const char kMatrix16[] = "4808a16a2948d055e56584b23e0f5ae9";
const char kPicture48[] = "dc273b31be963acabd75dece94fdd2ac";
const char kMatrix48[] = "6a2149c6551e07a788c7bbcae4e4d7c8";

// The four areas have the widths 64, 32, 16 and 48, so each gets digests of its own and a file
// listed in the wrong place shows up in the comparisons below.
TEST_F(FaceAreaDocument, WritesEachKindsElementAfterItsFaceFiles) {
  // 61 bytes, then a character of 3 that would end past the 63 bytes the card keeps.
  const std::u16string long_date = std::u16string(61, u'x') + u"二〇";
  ASSERT_EQ(WriteFault::kNone,
            Write({KZ_CreateTimeArea(-1, 2, 64, 32, 0x1FF, 1, 8, 30, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, u""),
                   KZ_CreateLunarArea(0, 32, 32, 16, 7, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, u""),
                   KZ_CreateTimeCounterArea(0, 48, 16, 16, 0, u"", 0, 0, 0, 0, 0, 0,
                                            long_date.c_str(), u"<08:00>", 2, 0, 1, u"", 1, u"", 1,
                                            u"", 1, u"", 0, 9, 0, 0, u""),
                   KZ_CreateClockArea(64, 0, 48, 48, 255, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"", 0, 0, 0, 0,
                                      0, 0, 0, 0, 0x00FF0000u, 0x000000FFu, 0xFF123456u, 1, 0x108,
                                      30, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"")}));
  const fs::path p = ProgramDir();
  auto share = [](const char* digest, const char* ext) {
    return "/share/" + std::string(digest) + ext;
  };
  // This has to stop the test on a mismatch, since the lines below slice off the first eight
  // entries.
  ASSERT_EQ(10u, lists_.size());  // two files per area, the program and the playlist
  // Files are listed in the order the areas were added, the picture before the matrix for each.
  // The local name is the digest of the content, inside the program's directory.
  EXPECT_EQ((std::vector<fs::path>{
                p / (std::string(kPicture64) + ".png"), p / (std::string(kMatrix64) + ".matrix"),
                p / (std::string(kPicture32) + ".png"), p / (std::string(kMatrix32) + ".matrix"),
                p / (std::string(kPicture16) + ".png"), p / (std::string(kMatrix16) + ".matrix"),
                p / (std::string(kPicture48) + ".png"), p / (std::string(kMatrix48) + ".matrix")}),
            std::vector<fs::path>(lists_.local.begin(), lists_.local.begin() + 8));
  // The remote list runs parallel to the local one, but its paths go straight under /share/
  // without program_0.
  EXPECT_EQ((std::vector<std::string>{share(kPicture64, ".png"), share(kMatrix64, ".matrix"),
                                      share(kPicture32, ".png"), share(kMatrix32, ".matrix"),
                                      share(kPicture16, ".png"), share(kMatrix16, ".matrix"),
                                      share(kPicture48, ".png"), share(kMatrix48, ".matrix")}),
            std::vector<std::string>(lists_.remote.begin(), lists_.remote.begin() + 8));
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(fs::is_regular_file(lists_.local[i])) << i;
  // A digest is known only once the file has content, so faces are drawn under temporary names
  // first. Neither of those may be left behind next to the final files.
  EXPECT_FALSE(fs::exists(p / "tmp.png"));
  EXPECT_FALSE(fs::exists(p / "tmp.matrix"));
  // The document is compared byte for byte, so a change in whitespace or attribute order also
  // needs a change in the fixture.
  EXPECT_EQ(Fixture("face_program.xml"), ProgramDocument());
}

// Two areas share a face and the third differs in width only. This covers both the reuse of the
// temporary paths and what the lists hold when two areas produce identical files.
TEST_F(FaceAreaDocument, AreasRenderOneAfterAnotherThroughTheSameTemporaryNames) {
  auto time_area = [](int32_t width) {
    return KZ_CreateTimeArea(0, 0, width, 16, 0, 0, 0, 0, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, u"");
  };
  ASSERT_EQ(WriteFault::kNone, Write({time_area(64), time_area(64), time_area(32)}));
  const std::pair<std::string, std::string> temporary{(ProgramDir() / "tmp.png").string(),
                                                      (ProgramDir() / "tmp.matrix").string()};
  // The expected value is a vector of three copies of the same pair: one renderer call per area,
  // without skipping the repeated face.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(3, temporary)), rendered);
  // The same face gives the same names, listed for each area; another face its own.
  const std::vector<std::string> remote(lists_.remote.begin(), lists_.remote.begin() + 6);
  // The lists are not deduplicated: the first two areas have the same two names, and both pairs
  // are present.
  EXPECT_EQ((std::vector<std::string>{"/share/" + std::string(kPicture64) + ".png",
                                      "/share/" + std::string(kMatrix64) + ".matrix",
                                      "/share/" + std::string(kPicture64) + ".png",
                                      "/share/" + std::string(kMatrix64) + ".matrix",
                                      "/share/" + std::string(kPicture32) + ".png",
                                      "/share/" + std::string(kMatrix32) + ".matrix"}),
            remote);
}

void WritesNothing(const FaceRecord&) {}
void WritesPictureOnly(const FaceRecord& record) { WriteBytes(PicturePath(record), "picture"); }

// A renderer that wrote nothing used to leave the digest of empty input in the document.
TEST_F(FaceAreaDocument, AFaceThatWasNotDrawnFailsTheWholePlaylist) {
  const struct {
    const char* what;
    void (*renderer)(const FaceRecord&);
    bool stale_files;
  } cases[] = {
      {"writes nothing", WritesNothing, false},
      {"writes nothing over files of an earlier run", WritesNothing, true},
      {"writes only the picture", WritesPictureOnly, false},
  };
  // All rounds share one fixture and one scratch directory, so each has to reset the playlist and
  // the lists itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KZ_DestroyPlaylist(playlist_);
    lists_ = FileLists();
    // This entry stands for a file listed before the call. It shows that a failed write takes back
    // only its own additions and does not clear the list.
    lists_.Add("earlier", "/earlier");
    SetFaceRendererForTesting(FakeRenderer);
    KZ_Area* first = KZ_CreateTimeArea(0, 0, 64, 16, 0, 0, 0, 0, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, u"");
    KZ_Area* second = KZ_CreateTimeArea(0, 0, 32, 16, 0, 0, 0, 0, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, u"");
    if (c.stale_files) {
      // The directory may not exist yet when the old files are planted, because Write has not run
      // in this round.
      fs::create_directories(ProgramDir());
      // Leftovers under the temporary names must not pass for fresh output. If they were still
      // there after a renderer that wrote nothing, they would be digested and listed as a face.
      WriteBytes(ProgramDir() / "tmp.png", "old");
      WriteBytes(ProgramDir() / "tmp.matrix", "old");
    }
    // The first area draws; the second's renderer fails.
    SetFaceRendererForTesting([&c](const FaceRecord& record) {
      // The width in slot 0 tells the two areas apart: 64 goes to the working renderer and 32 to
      // the one under test.
      record.slot(0) == 64 ? FakeRenderer(record) : c.renderer(record);
    });
    EXPECT_EQ(WriteFault::kMedia, Write({first, second}));
    // The first area was drawn successfully, yet its two files must be gone from the list too,
    // leaving just the entry added above.
    EXPECT_EQ(std::vector<std::string>{"/earlier"}, lists_.remote);
    // In the last case the picture was written before the failure was noticed, so cleaning up has
    // to cover a temporary file without its partner.
    EXPECT_FALSE(fs::exists(ProgramDir() / "tmp.png"));
    EXPECT_FALSE(fs::exists(ProgramDir() / "tmp.matrix"));
  }
}

// The bindings are set once per process, and each test runs in a process of its own.
TEST(FaceAreaRenderer, MissingLibchronelFailsTheAreaAndCallsNothing) {
  BindConverters({TesselLibrary(), kNoSuchLibrary});
  // The test means something only if the library really failed to load, which leaves the converter
  // null.
  ASSERT_EQ(nullptr, Converters().convert_clock);
  ScratchDir scratch;
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(64, 64);
  KZ_ProgramAddArea(program, KZ_CreateClockStyleArea(0, 0, 64, 64, 0, 0, 0, u"", u"", 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1));
  KZ_PlaylistAddProgram(playlist, program, 0, 0, u"", u"", u"", u"", 0);
  FileLists lists;
  // No test renderer is installed here, so the area goes through the real binding. A null
  // converter has to come back as a media fault, not as a call through a null pointer.
  EXPECT_EQ(WriteFault::kMedia,
            Object<Playlist>(playlist, HandleKind::kPlaylist)->Serialize(scratch.path(), &lists));
  EXPECT_EQ(0u, lists.size());
  KZ_DestroyPlaylist(playlist);
}

// Width and height from a PNG's header, or 0, 0.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  // A PNG starts with an 8-byte signature whose bytes 1 to 3 spell PNG. The length and type of the
  // first chunk take 8 more, so width and height fill bytes 16 to 23 and 24 bytes are needed.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  // PNG numbers are big-endian: 00 00 01 00 reads as 256. Going through uint8_t first keeps a byte
  // of 0x80 or more from being sign-extended where char is signed.
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

// Here the real library draws, so no digests are fixed in advance. The test reads sizes and kinds
// back from the files, which it finds through the local list.
TEST(FaceAreaRenderer, OurLibchronelDrawsEveryKindAtItsSize) {
  BindConverters({TesselLibrary(), (BuildLibDir() / "libchronel.so").string()});
  ASSERT_NE(nullptr, Converters().convert_time);
  ScratchDir scratch;
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(256, 128);
  KZ_ProgramAddArea(program, KZ_CreateTimeArea(0, 0, 96, 32, 0, 0, 0, 0, u"北京", 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u""));
  KZ_ProgramAddArea(program, KZ_CreateLunarArea(0, 32, 128, 32, 0, u"", 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, u""));
  KZ_ProgramAddArea(program, KZ_CreateTimeCounterArea(0, 64, 160, 32, 0, u"", 0, 0, 0, 0, 0, 0,
                                                      u"2030-01-01", u"00:00:00", 0, 0, 1, u"天", 1,
                                                      u"时", 0, u"分", 0, u"秒", 0, 0, 0, 0, u""));
  KZ_ProgramAddArea(
      program, KZ_CreateClockStyleArea(160, 0, 96, 96, 0, 0, 0, u"", u"12", 0, 0, 0, 0, 0, 0, 0, 0,
                                       0xFF0000u, 0xFF00u, 0xFFu, 0, 0, 0, 0, 0, 0, 1));
  KZ_PlaylistAddProgram(playlist, program, 0, 0, u"", u"", u"", u"", 0);
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone,
            Object<Playlist>(playlist, HandleKind::kPlaylist)->Serialize(scratch.path(), &lists));
  // Four areas with two files each, plus the program and the playlist. The indexing below relies
  // on this.
  ASSERT_EQ(10u, lists.size());
  const struct {
    const char* kind;
    uint32_t width, height;
  } faces[] = {{"time", 96, 32}, {"lunar", 128, 32}, {"countdown", 160, 32}, {"clock", 96, 96}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(faces[i].kind);
    // Area i has its picture at 2 * i and its matrix right after it, so the clock, i = 3, is at 6
    // and 7.
    EXPECT_EQ(std::make_pair(faces[i].width, faces[i].height),
              PngSize(ReadBytes(lists.local[2 * i])));
    const std::string matrix = ReadBytes(lists.local[2 * i + 1]);
    // Finding the text at position 0 means the file starts with it. For the first area that is
    // "chronel-matrix 1", then "face time 96 32" on a line of its own.
    EXPECT_EQ(0u, matrix.find("chronel-matrix 1\nface " + std::string(faces[i].kind) + " " +
                              std::to_string(faces[i].width) + " " +
                              std::to_string(faces[i].height) + "\n"))
        << matrix;
  }
  KZ_DestroyPlaylist(playlist);
}

}  // namespace
}  // namespace solvane::composition
