/*
 * Serializes playlists and checks what lands on disk and in the FileLists handed in. Each test
 * builds a playlist through the C functions, turns the handle into the Playlist object with
 * Object<Playlist>, and calls Serialize with a directory. Program documents go into program_N
 * subdirectories and the list document into the directory itself, under fixed digest names. Local
 * paths and remote paths are appended in step, which the tests compare entry by entry, along with
 * the bytes of the documents.
 */
#include "solvane/composition/playlist.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

// Document names without the .xml ending. Each belongs to a fixture file compared byte for byte
// below, so a change in what Serialize writes has to be checked against both the names and the
// fixtures.
const char kEmptyListDigest[] = "c74ccceba0efec5a5a8d50d0400e5ecd";
const char kBareProgram0Digest[] = "1bb4ff0466f6d5f9efe990204a7bf7f3";
const char kBareProgram1Digest[] = "9af0faafe681715b12ac38c7d23ac733";
const char kTwoProgramsListDigest[] = "a3ce001908e09a49d64ba9adb89a7235";

// Two programs alike in everything but their position, with schedule texts that need escaping.
KZ_Playlist* TwoBarePrograms() {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  // The texts bring in an ampersand, both angle brackets, both quote characters and a string of
  // blanks, and 4294967295 is the largest 32-bit unsigned value. 0x17F sets bit 8 and leaves bit 7
  // clear, while 255 in the second call sets exactly the low eight bits.
  KZ_PlaylistAddProgram(playlist, KZ_CreateProgram(70000, -1), 300, 4294967295u, u"a&b", u"   ",
                        u"", u"<'\">", 0x17F);
  KZ_PlaylistAddProgram(playlist, KZ_CreateProgram(70000, -1), 1, 30, u"", u"", u"08:00", u"", 255);
  return playlist;
}

TEST(PlaylistDocument, EmptyPlaylistIsOneTagAndOneEntry) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "work" / "deeper";  // created with its parents
  KZ_Playlist* handle = KZ_CreatePlaylist();
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone,
            Object<Playlist>(handle, HandleKind::kPlaylist)->Serialize(dir, &lists));
  const std::string name = std::string(kEmptyListDigest) + ".xml";
  EXPECT_EQ(std::vector<fs::path>{dir / name}, lists.local);
  EXPECT_EQ(std::vector<std::string>{"/lists/" + name}, lists.remote);
  EXPECT_EQ(Fixture("empty_list.xml"), ReadBytes(dir / name));
  EXPECT_EQ(kEmptyListDigest, Object<Playlist>(handle, HandleKind::kPlaylist)->document_name());
  KZ_DestroyPlaylist(handle);
}

TEST(PlaylistDocument, ProgramsAlikeButForOrderGetTheirOwnDocuments) {
  ScratchDir scratch;
  const fs::path& d = scratch.path();
  KZ_Playlist* handle = TwoBarePrograms();
  FileLists lists;
  lists.Add("earlier", "/earlier");  // appended to, never cleared
  ASSERT_EQ(WriteFault::kNone,
            Object<Playlist>(handle, HandleKind::kPlaylist)->Serialize(d, &lists));
  const std::string p0 = std::string(kBareProgram0Digest) + ".xml";
  const std::string p1 = std::string(kBareProgram1Digest) + ".xml";
  const std::string list = std::string(kTwoProgramsListDigest) + ".xml";
  // Order matters here: programs come first, by position, and the list document last. Other tests
  // rely on it when they take local.back() as the list or local[2] as the third program.
  EXPECT_EQ(
      (std::vector<fs::path>{"earlier", d / "program_0" / p0, d / "program_1" / p1, d / list}),
      lists.local);
  EXPECT_EQ((std::vector<std::string>{"/earlier", "/programs/program_0/" + p0,
                                      "/programs/program_1/" + p1, "/lists/" + list}),
            lists.remote);
  EXPECT_EQ(Fixture("bare_program_0.xml"), ReadBytes(d / "program_0" / p0));
  EXPECT_EQ(Fixture("bare_program_1.xml"), ReadBytes(d / "program_1" / p1));
  EXPECT_EQ(Fixture("two_programs_list.xml"), ReadBytes(d / list));
  KZ_DestroyPlaylist(handle);
}

// Directories are skipped, and the set sorts the paths, so two snapshots compare equal whatever
// order the iterator visits them in.
std::set<fs::path> FilesUnder(const fs::path& dir) {
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.insert(entry.path());
  }
  return files;
}

TEST(PlaylistDocument, RepeatedRunsReplaceTheSameFiles) {
  ScratchDir scratch;
  KZ_Playlist* handle = TwoBarePrograms();
  Playlist* playlist = Object<Playlist>(handle, HandleKind::kPlaylist);
  // Two separate objects, because Serialize appends: one shared object would hold six entries
  // after the second run, and the runs could not be compared.
  FileLists first, second;
  ASSERT_EQ(WriteFault::kNone, playlist->Serialize(scratch.path(), &first));
  const std::set<fs::path> files = FilesUnder(scratch.path());
  const std::string list = ReadBytes(first.local.back());
  ASSERT_EQ(WriteFault::kNone, playlist->Serialize(scratch.path(), &second));
  EXPECT_EQ(first.local, second.local);
  EXPECT_EQ(first.remote, second.remote);
  EXPECT_EQ(list, ReadBytes(second.local.back()));
  // No temporary file stays behind, and nothing else appears.
  EXPECT_EQ(files, FilesUnder(scratch.path()));
  // Two program documents and one list document.
  EXPECT_EQ(3u, files.size());
  KZ_DestroyPlaylist(handle);
}

TEST(PlaylistDocument, AFailedRunLeavesNoListToDeliver) {
  ScratchDir scratch;
  const fs::path blocker = scratch.path() / "a-file";
  WriteBytes(blocker, "x");
  // The directory for program_0 can still be created here; the plain file named program_1 stops
  // the second one. The failure therefore comes at a point where an earlier program could already
  // have been handled.
  const fs::path blocked_program = scratch.path() / "blocked";
  fs::create_directories(blocked_program);
  WriteBytes(blocked_program / "program_1", "x");  // where the second program's directory goes
  const fs::path missing_video = scratch.path() / "gone.mp4";

  struct Case {
    const char* what;
    fs::path dir;
    bool with_programs;
    bool with_missing_video;
    WriteFault fault;
  };
  const Case cases[] = {
      {"working directory under a file", blocker / "work", false, false, WriteFault::kDirectory},
      {"program directory taken by a file", blocked_program, true, false, WriteFault::kDirectory},
      // Nobody, not even root, creates files in /proc.
      {"document cannot be written", "/proc/self", false, false, WriteFault::kDocument},
      {"video file missing", scratch.path() / "media", true, true, WriteFault::kMedia},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KZ_Playlist* handle = c.with_programs ? TwoBarePrograms() : KZ_CreatePlaylist();
    // The program with the missing video joins the two bare ones as the third, so the fault sits
    // behind two programs that have nothing wrong with them.
    if (c.with_missing_video) {
      KZ_Program* program = KZ_CreateProgram(8, 8);
      KZ_Area* area = KZ_CreateVideoArea(0, 0, 8, 8, 0);
      KZ_VideoAreaAddUnit(area, missing_video.u16string().c_str(), 0, 0);
      KZ_ProgramAddArea(program, area);
      KZ_PlaylistAddProgram(handle, program, 0, 0, u"", u"", u"", u"", 0);
    }
    FileLists lists;
    lists.Add("earlier", "/earlier");
    EXPECT_EQ(c.fault, Object<Playlist>(handle, HandleKind::kPlaylist)->Serialize(c.dir, &lists));
    // A failed run must add nothing, not even entries for programs that came before the fault, and
    // must keep what the caller had collected.
    EXPECT_EQ(std::vector<fs::path>{"earlier"}, lists.local);
    EXPECT_EQ(std::vector<std::string>{"/earlier"}, lists.remote);
    KZ_DestroyPlaylist(handle);
  }
}

TEST(PlaylistDocument, DeviceTypeAndProgramNames) {
  ScratchDir scratch;
  KZ_Playlist* handle = TwoBarePrograms();
  KZ_PlaylistAddProgram(handle, KZ_CreateProgram(1, 2), 0, 0, u"", u"", u"", u"", 0);
  Playlist* playlist = Object<Playlist>(handle, HandleKind::kPlaylist);
  // The existing entry shows that GetProgramNames appends to the vector instead of replacing its
  // content.
  std::vector<std::string> names{"kept"};
  playlist->GetProgramNames(&names);
  EXPECT_EQ((std::vector<std::string>{"kept", "program_0", "program_1", "program_2"}), names);
  EXPECT_EQ(2, playlist->programs()[2]->order());

  playlist->SetDeviceType("T&8");
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone, playlist->Serialize(scratch.path(), &lists));
  // Three programs and the list, so index 2 below is the document of the 1 x 2 program just added.
  // Having no areas, it is a single self-closed tag, with the ampersand of the device type
  // escaped.
  ASSERT_EQ(4u, lists.size());
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<program DeviceType=\"T&amp;8\" w=\"1\" "
      "h=\"2\" bg_color=\"0xff000000\" bg_image=\"\" level=\"10\" version=\"2\" order=\"2\"/>",
      ReadBytes(lists.local[2]));
  KZ_DestroyPlaylist(handle);
}

}  // namespace
}  // namespace solvane::composition
