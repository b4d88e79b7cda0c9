/*
 * Builds a playlist of video areas through the C interface, serializes it, and compares the upload
 * lists and the program document with fixed expectations. A second test passes paths straight to
 * VideoExtension. The local and remote lists run in step: entry i of one is the source for entry i
 * of the other. Media come first, in area and unit order, then the program document, then the
 * playlist's own list file.
 */
#include "solvane/composition/video_area.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

// Remote media names are a digest plus the extension, so two clips with equal bytes share the
// digest and differ only in ".MP4" and ".mp4".
const char kClipDigest[] = "b425fdae6579f19b01923de25ecc879c";   // "video bytes A"
const char kOtherDigest[] = "795f3202b17cb6bc3d4b771d8c6c9eaf";  // "other"
const char kProgramDigest[] = "3033063b3b98dd736d5d41d642cb35d7";

TEST(VideoArea, DocumentAndListsInAreaOrder) {
  ScratchDir media;
  const fs::path upper = media.path() / "clip.MP4";
  const fs::path lower = media.path() / "clip.mp4";
  fs::create_directories(media.path() / "a.b");
  const fs::path bare = media.path() / "a.b" / "noext";  // the "." is the directory's
  WriteBytes(upper, "video bytes A");
  WriteBytes(lower, "video bytes A");
  WriteBytes(bare, "other");

  KZ_Program* program = KZ_CreateProgram(64, 32);
  KZ_Area* first = KZ_CreateVideoArea(0, 0, 64, 32, 200);  // transparency is never written
  KZ_VideoAreaAddUnit(first, upper.u16string().c_str(), 1, 300);
  KZ_VideoAreaAddUnit(first, bare.u16string().c_str(), 0, 0);
  // This area lies outside the 64 by 32 program; the fixture compared below pins how such
  // coordinates are written.
  KZ_Area* second = KZ_CreateVideoArea(-5, 70000, 10, 10, 0);
  KZ_VideoAreaAddUnit(second, lower.u16string().c_str(), 2, 100);
  KZ_VideoAreaAddUnit(second, upper.u16string().c_str(), 0, 255);
  KZ_ProgramAddArea(program, first);
  KZ_ProgramAddArea(program, second);
  // An area without units adds nothing to the lists: 2 + 2 + 0 media entries, one program document
  // and one list file make 6.
  KZ_ProgramAddArea(program, KZ_CreateVideoArea(1, 2, 3, 4, 5));
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_PlaylistAddProgram(playlist, program, 0, 0, u"", u"", u"", u"", 0);

  ScratchDir work;
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone,
            Object<Playlist>(playlist, HandleKind::kPlaylist)->Serialize(work.path(), &lists));
  const std::string clip = std::string("/share/") + kClipDigest;
  const std::string document = std::string(kProgramDigest) + ".xml";
  ASSERT_EQ(6u, lists.size());
  // The upper clip stands here twice because a repeated file is not merged. The last entry is cut
  // off, as its name is checked by prefix alone.
  EXPECT_EQ(
      (std::vector<fs::path>{upper, bare, lower, upper, work.path() / "program_0" / document}),
      std::vector<fs::path>(lists.local.begin(), lists.local.end() - 1));
  EXPECT_EQ(
      (std::vector<std::string>{clip + ".MP4", std::string("/share/") + kOtherDigest, clip + ".mp4",
                                clip + ".MP4", "/programs/program_0/" + document}),
      std::vector<std::string>(lists.remote.begin(), lists.remote.end() - 1));
  EXPECT_EQ(Fixture("video_program.xml"), ReadBytes(work.path() / "program_0" / document));
  EXPECT_EQ(0, lists.remote.back().rfind("/lists/", 0));
  KZ_DestroyPlaylist(playlist);
}

// The extension runs from the last dot of the last path component, with both "/" and "\\" as
// separators. So "/v/a.tar.gz" gives ".gz", "/v.d/noext" gives nothing, and a name that starts
// with its only dot is returned whole. Case is kept and the result is UTF-8.
TEST(VideoArea, ExtensionComesFromTheFileName) {
  const struct {
    std::u16string path;
    std::string extension;
  } cases[] = {
      {u"clip.MP4", ".MP4"},      {u"/v/a.tar.gz", ".gz"},
      {u"/v/noext", ""},          {u"/v.d/noext", ""},
      {u"C:\\v.d\\noext", ""},    {u"/v/trailing.", "."},
      {u"/v/.hidden", ".hidden"}, {u"/v/片.视频", ".\xE8\xA7\x86\xE9\xA2\x91"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.extension, VideoExtension(c.path));
  }
}

}  // namespace
}  // namespace solvane::composition
