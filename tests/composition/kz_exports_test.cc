/*
 * Calls the exported KZ_ functions with raw handles, then looks through Object and the handle
 * table at what they changed. The handle tests pass null, freed, wrong-kind and foreign pointers,
 * try a freed handle after its memory may have been reused, and follow a child from joining its
 * parent to dying with it. The remaining tests check what is kept of an argument too big for its
 * field: the low bits of a number, the leading whole characters of a schedule text. Objects are
 * inspected before their handles are destroyed, since Object gives a pointer into the live object.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/playlist.h"
#include "solvane/composition/video_area.h"
#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

// Takes an untyped pointer so that one helper serves playlists, programs and areas. The lock is a
// local, so it is held until the lookup has returned.
bool Alive(const void* handle) {
  auto lock = Handles().lock();
  return Handles().Contains(handle);
}

TEST(KzHandles, NullFreedAndWrongKindHandlesAreIgnored) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(8, 8);
  KZ_Area* area = KZ_CreateVideoArea(0, 0, 8, 8, 0);
  KZ_Program* freed = KZ_CreateProgram(8, 8);
  KZ_DestroyPlaylist(freed);
  EXPECT_FALSE(Alive(freed));

  KZ_DestroyPlaylist(nullptr);
  KZ_PlaylistAddProgram(nullptr, program, 0, 0, u"", u"", u"", u"", 0);
  KZ_PlaylistAddProgram(playlist, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
  KZ_PlaylistAddProgram(playlist, freed, 0, 0, u"", u"", u"", u"", 0);
  KZ_PlaylistAddProgram(playlist, reinterpret_cast<KZ_Program*>(area), 0, 0, u"", u"", u"", u"", 0);
  KZ_ProgramAddArea(program, reinterpret_cast<KZ_Area*>(playlist));
  KZ_ProgramAddArea(reinterpret_cast<KZ_Program*>(area), area);
  KZ_ProgramAddArea(program, nullptr);
  KZ_VideoAreaAddUnit(reinterpret_cast<KZ_Area*>(program), u"x.mp4", 0, 0);
  KZ_VideoAreaAddUnit(area, nullptr, 0, 0);
  // The address of a local variable is valid memory that no create call returned, so it must be
  // refused as a handle, both for adding and for destroying.
  int on_stack = 0;
  KZ_VideoAreaAddUnit(reinterpret_cast<KZ_Area*>(&on_stack), u"x.mp4", 0, 0);
  KZ_DestroyPlaylist(&on_stack);

  // A refused call returns nothing to the caller, so the only evidence is that all three
  // containers are still empty.
  EXPECT_TRUE(Object<Playlist>(playlist, HandleKind::kPlaylist)->programs().empty());
  EXPECT_TRUE(Object<Program>(program, HandleKind::kProgram)->areas().empty());
  EXPECT_TRUE(Object<VideoArea>(area, HandleKind::kArea)->units().empty());
  KZ_DestroyPlaylist(playlist);
  KZ_DestroyPlaylist(program);
  KZ_DestroyDynamic(area);  // the same entry point destroys any kind
  EXPECT_FALSE(Alive(playlist) || Alive(program) || Alive(area));
}

// A freed playlist's handle used to work again once a new object took the freed memory.
TEST(KzHandles, AFreedHandleStaysDeadWhateverTakesItsMemory) {
  KZ_Playlist* freed = KZ_CreatePlaylist();
  KZ_DestroyPlaylist(freed);
  std::vector<KZ_Playlist*> later;
  // Many creations make it likely that one of them lands in the freed memory; even then no new
  // handle may equal the old one.
  for (int i = 0; i < 200; ++i) later.push_back(KZ_CreatePlaylist());  // the allocator reuses
  for (KZ_Playlist* p : later) EXPECT_NE(freed, p);
  EXPECT_FALSE(Alive(freed));
  KZ_Program* program = KZ_CreateProgram(8, 8);
  KZ_PlaylistAddProgram(freed, program, 0, 0, u"", u"", u"", u"", 0);
  EXPECT_TRUE(Alive(program));
  KZ_DestroyPlaylist(program);  // still parentless: the freed handle took nothing
  EXPECT_FALSE(Alive(program));
  for (KZ_Playlist* p : later) KZ_DestroyPlaylist(p);
}

TEST(KzHandles, AChildBelongsToItsOneParent) {
  KZ_Playlist* first = KZ_CreatePlaylist();
  KZ_Playlist* second = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(8, 8);
  KZ_Area* area = KZ_CreateVideoArea(0, 0, 8, 8, 0);
  KZ_ProgramAddArea(program, area);
  KZ_PlaylistAddProgram(first, program, 0, 0, u"", u"", u"", u"", 0);
  KZ_PlaylistAddProgram(second, program, 0, 0, u"", u"", u"", u"", 0);  // refused
  KZ_PlaylistAddProgram(first, program, 0, 0, u"", u"", u"", u"", 0);   // refused too
  KZ_Program* other = KZ_CreateProgram(8, 8);
  KZ_ProgramAddArea(other, area);  // refused
  // The counts show that neither the second playlist nor a repeat on the first gained an entry:
  // the program is listed exactly once.
  EXPECT_EQ(1u, Object<Playlist>(first, HandleKind::kPlaylist)->programs().size());
  EXPECT_TRUE(Object<Playlist>(second, HandleKind::kPlaylist)->programs().empty());
  EXPECT_TRUE(Object<Program>(other, HandleKind::kProgram)->areas().empty());

  // A child still takes additions through its handle, but is not destroyed on its own.
  KZ_VideoAreaAddUnit(area, u"x.mp4", 0, 0);
  EXPECT_EQ(1u, Object<VideoArea>(area, HandleKind::kArea)->units().size());
  // While the program sits in a playlist and the area in that program, destroying either directly
  // must do nothing; otherwise the parent would be left holding a dead child.
  KZ_DestroyPlaylist(program);
  KZ_DestroyPlaylist(area);
  EXPECT_TRUE(Alive(program) && Alive(area));

  // Destroying the parent takes the children's handles with it.
  KZ_DestroyPlaylist(first);
  EXPECT_FALSE(Alive(first) || Alive(program) || Alive(area));
  KZ_VideoAreaAddUnit(area, u"x.mp4", 0, 0);  // a dead child's handle is ignored
  // FAIL() inside the callback proves that it is not run for a dead handle, beyond the false
  // result. The next line shows that the playlist that was refused the program is still usable.
  EXPECT_FALSE(WithObject<Program>(program, HandleKind::kProgram, [](Program&) { FAIL(); }));
  EXPECT_TRUE(WithObject<Playlist>(second, HandleKind::kPlaylist, [](Playlist&) {}));
  KZ_DestroyPlaylist(second);
  KZ_DestroyPlaylist(other);
}

TEST(KzExports, StoresTheLowBitsOfEachArgument) {
  // The sizes keep 16 signed bits: 70000 - 65536 = 4464, and -1 stays -1.
  KZ_Program* program = KZ_CreateProgram(70000, -1);
  // In 16 signed bits 65535 becomes -1, 32768 becomes -32768, -32769 becomes 32767 and 131071
  // becomes -1. Transparency keeps 8 bits, so 511 becomes 255.
  KZ_Area* area = KZ_CreateVideoArea(65535, 32768, -32769, 131071, 511);
  // Both unit values keep 8 bits: 257 - 256 = 1 and 300 - 256 = 44.
  KZ_VideoAreaAddUnit(area, u"v", 257, 300);
  const Program* p = Object<Program>(program, HandleKind::kProgram);
  EXPECT_EQ(4464, p->width());
  EXPECT_EQ(-1, p->height());
  const VideoArea* v = Object<VideoArea>(area, HandleKind::kArea);
  EXPECT_EQ(-1, v->frame().x);
  EXPECT_EQ(-32768, v->frame().y);
  EXPECT_EQ(32767, v->frame().width);
  EXPECT_EQ(-1, v->frame().height);
  EXPECT_EQ(255, v->frame().transparency);
  EXPECT_EQ(1, v->units()[0].scale_mode());
  EXPECT_EQ(44, v->units()[0].volume());
  KZ_DestroyPlaylist(program);
  KZ_DestroyPlaylist(area);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// At most 63 bytes are stored, and a character that would cross that limit is dropped whole. 21
// three-byte characters fill it exactly; 62 letters plus one such character need 65 bytes, so only
// the letters stay; 60 letters plus a four-byte character need 64 and lose it too.
TEST(KzExports, ScheduleTextsAreCutAtACharacterBoundary) {
  const std::string zhong = "\xE4\xB8\xAD";  // 中 in UTF-8, the default code page
  const struct {
    std::u16string text;
    std::string stored;
  } cases[] = {
      {std::u16string(63, u'a'), std::string(63, 'a')},
      {std::u16string(64, u'a'), std::string(63, 'a')},
      {std::u16string(21, u'中'), Repeat(zhong, 21)},
      {std::u16string(22, u'中'), Repeat(zhong, 21)},
      {std::u16string(62, u'a') + u"中", std::string(62, 'a')},
      {std::u16string(60, u'a') + u"\U0001F600", std::string(60, 'a')},  // a surrogate pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    KZ_Playlist* playlist = KZ_CreatePlaylist();
    // The program needs no handle of its own here, because the playlist takes it over and destroys
    // it at the end of the pass.
    KZ_PlaylistAddProgram(playlist, KZ_CreateProgram(1, 1), 0, 0, c.text.c_str(), u"", u"", u"", 0);
    EXPECT_EQ(c.stored, Object<Playlist>(playlist, HandleKind::kPlaylist)
                            ->programs()[0]
                            ->schedule()
                            .aging_start_time);
    KZ_DestroyPlaylist(playlist);
  }
}

}  // namespace
}  // namespace solvane::composition
