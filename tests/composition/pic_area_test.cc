/*
 * Builds picture areas from image and text units, serializes them into a scratch directory and
 * compares three results that must agree: the XML units, the parallel remote and local file lists,
 * and the files on disk. Text units go through the converter library, either the real one or a
 * stub that lets a test choose the page count and inspect the arguments, while image units work
 * without it. Pictures end up under digest names, so the helpers here recognise such names and
 * report whatever else remains in the directory. The last tests cover failures, an area without
 * units and the exported functions that create areas and add units.
 */
#include "solvane/composition/pic_area.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/converter_binding.h"
#include "solvane/platform/dynamic_library.h"
#include "tests/composition/pic_files.h"
#include "tests/composition/test_files.h"

// libtessel.so's font libraries keep their caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its unmangled name, hence extern "C". Each "leak:" line drops
  // reports whose allocation stack matches that library.
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\nleak:libexpat.so\n";
}

namespace solvane::composition {
namespace {

// The bindings are process-wide and set once: each test runs in a process of its own and
// binds the converter it needs first.

struct Unit {
  // Kept as text so that tests compare the attributes exactly as written, without a numeric
  // conversion hiding a difference.
  std::string order, file, stay, effect, speed;
};

// The pic_unit children of the one picture element Serialize appended.
std::vector<Unit> Units(const Element& program) {
  std::vector<Unit> units;
  for (const auto& [name, pic] : program.get_child("picture")) {
    // The picture's own attributes are a child node too, so anything not named pic_unit has to be
    // skipped.
    if (name != "pic_unit") continue;
    const Element& a = pic.get_child("<xmlattr>");
    units.push_back({a.get<std::string>("order"), a.get<std::string>("file"),
                     a.get<std::string>("stay_time"), a.get<std::string>("display_effects"),
                     a.get<std::string>("display_speed")});
  }
  return units;
}

// 32 lowercase hexadecimal digits and the extension.
bool IsDigestFile(const std::string& name, const std::string& extension) {
  // The length is checked first because compare throws when its start position lies beyond the end
  // of the string.
  if (name.size() != 32 + extension.size() || name.compare(32, std::string::npos, extension) != 0) {
    return false;
  }
  // The first character outside the set must be the extension's dot at index 32. A shorter digit
  // run or an uppercase digit gives a smaller index. The extension has to be passed with its dot,
  // since the "b" of "bmp" would itself count as a digit.
  return name.find_first_not_of("0123456789abcdef") == 32;
}

bool IsDigestName(const std::string& remote, const std::string& extension) {
  // The prefix is 7 characters long, so substr(7) leaves the bare file name; rfind with position 0
  // only tests the start of the string.
  return remote.rfind("/share/", 0) == 0 && IsDigestFile(remote.substr(7), extension);
}

// What the program directory holds besides digest-named pictures: leftovers.
std::vector<std::string> Leftovers(const fs::path& dir) {
  // Converter pages not yet renamed, such as "a.txt-1.bmp", count as leftovers. The directory
  // order is unspecified, so callers test only whether the result is empty.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!IsDigestFile(name, ".bmp") && !IsDigestFile(name, ".png")) names.push_back(name);
  }
  return names;
}

// The frame lists x, y, width, height and transparency.
PicArea Area64x32(uint8_t window_type = 0) {
  return PicArea({0, 0, 64, 32, 0}, window_type, false);
}

TEST(PicArea, OrdersRunAcrossImageAndTextUnits) {
  // BindConverters returns false here because the second library is missing, so being able to
  // convert text is enough to go on.
  ASSERT_TRUE(BindConverters({TesselLibrary(), kNoSuchLibrary}) || Converters().CanConvertText());
  PicArea area = Area64x32();
  // The second argument is the effect, the fourth the stay time, and the last tells an image from
  // a text document.
  area.AddUnit(PicUnit(PicFixture("baseline.jpg").u16string(), 1, 2, 10, true));
  area.AddUnit(PicUnit(PicFixture("notice.rtf").u16string(), 46, 3, 20, false));  // 3 pages
  area.AddUnit(PicUnit(PicFixture("rgb24.bmp").u16string(), 4, 5, 300, true));
  ScratchDir dir;
  Element program;
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone, area.Serialize(dir.path(), &program, 1, &lists)) << area.failure();
  const std::vector<Unit> units = Units(program);
  ASSERT_EQ(5u, units.size());
  // The image takes order 0, the three pages 1 to 3 and the last image 4. Each page repeats the
  // effect 46 and stay time 20 of the unit it came from.
  const char* orders[] = {"0", "1", "2", "3", "4"};
  const char* stays[] = {"10", "20", "20", "20", "300"};
  const char* effects[] = {"1", "46", "46", "46", "4"};
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(orders[i], units[i].order);
    EXPECT_EQ(stays[i], units[i].stay);
    EXPECT_EQ(effects[i], units[i].effect);
    EXPECT_TRUE(IsDigestName(units[i].file, ".bmp")) << units[i].file;
    // The lists run parallel to the XML units: the remote entry is "/share/" plus a name, the
    // local entry the same name in the program directory.
    ASSERT_EQ(units[i].file, lists.remote[i]);
    EXPECT_EQ(dir.path() / units[i].file.substr(7), lists.local[i]);
    EXPECT_TRUE(fs::is_regular_file(lists.local[i]));
  }
  EXPECT_NE(units[1].file, units[2].file);  // three different pages
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(PicArea, IdenticalPicturesShareOneNameInListOrder) {
  // Lossless sources of the same picture scale to the same bytes; the others differ. Many
  // units, prepared side by side, must still come back in the order added.
  PicArea area = Area64x32();
  // Positions 1 and 3 are the same rotated picture and position 5 has its own bytes; 0, 2 and 4
  // must come out identical. Four rounds of six give 24 units.
  const char* sources[] = {"rgb24.bmp",   "rotated.jpg", "lossless.webp",
                           "rotated.jpg", "plain.tiff",  "rgba.png"};
  for (int round = 0; round < 4; ++round) {
    for (const char* s : sources) area.AddUnit(PicUnit(PicFixture(s).u16string(), 0, 0, 5, true));
  }
  ScratchDir dir;
  Element program;
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone, area.Serialize(dir.path(), &program, 1, &lists)) << area.failure();
  ASSERT_EQ(24u, lists.size());
  const std::string plain = lists.remote[0], turned = lists.remote[1], alpha = lists.remote[5];
  EXPECT_NE(plain, turned);
  EXPECT_NE(plain, alpha);
  for (size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    // The position within the round decides the name: i = 9 gives 9 % 6 = 3, the rotated one; i =
    // 11 gives 5, the rgba one; i = 14 gives 2, the plain one.
    const std::string expected = i % 6 == 1 || i % 6 == 3 ? turned : i % 6 == 5 ? alpha : plain;
    EXPECT_EQ(expected, lists.remote[i]);
    EXPECT_EQ(std::to_string(i), Units(program)[i].order);
  }
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(PicArea, WindowType3GivesPngPagesAndBmpImages) {
  BindConverters({TesselLibrary(), kNoSuchLibrary});
  PicArea area = Area64x32(3);
  area.AddUnit(PicUnit(PicFixture("notice.rtf").u16string(), 0, 0, 5, false));
  area.AddUnit(PicUnit(PicFixture("baseline.jpg").u16string(), 0, 0, 5, true));
  ScratchDir dir;
  Element program;
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone, area.Serialize(dir.path(), &program, 1, &lists)) << area.failure();
  // Three pages from the document, then one image.
  ASSERT_EQ(4u, lists.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(IsDigestName(lists.remote[i], ".png")) << lists.remote[i];
    // The leading bytes are checked as well, so a BMP merely named .png would not pass. The same
    // goes for the "BM" signature of the image below.
    EXPECT_EQ("\x89PNG", ReadBytes(lists.local[i]).substr(0, 4));
  }
  EXPECT_TRUE(IsDigestName(lists.remote[3], ".bmp"));
  EXPECT_EQ("BM", ReadBytes(lists.local[3]).substr(0, 2));
}

TEST(PicArea, UnitPathWithoutSeparatorNamesPagesInTheProgramDirectory) {
  ASSERT_TRUE(BindConverters({TesselStub(), kNoSuchLibrary}) || Converters().CanConvertText());
  ScratchDir dir, documents;
  // The stub takes its page count from the document's text, so "2" produces two pages.
  WriteBytes(documents.path() / "a.txt", "2");
  const fs::path before = fs::current_path();
  // The bare name "a.txt" resolves only from the documents directory. The old directory is
  // restored before the first assertion on the result, because a failing ASSERT leaves the test at
  // once and the process would stay in a scratch directory.
  fs::current_path(documents.path());
  PicArea area = Area64x32();
  area.AddUnit(PicUnit(u"a.txt", 0, 0, 5, false));
  Element program;
  FileLists lists;
  const WriteFault fault = area.Serialize(dir.path(), &program, 1, &lists);
  fs::current_path(before);
  ASSERT_EQ(WriteFault::kNone, fault) << area.failure();
  ASSERT_EQ(2u, lists.size());
  EXPECT_EQ("page 1 of a.txt", ReadBytes(lists.local[0]));  // a.txt-1.bmp, renamed
  EXPECT_EQ("page 2 of a.txt", ReadBytes(lists.local[1]));
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(PicArea, ConverterArgumentsByWindowTypeAndEffect) {
  ASSERT_TRUE(BindConverters({TesselStub(), kNoSuchLibrary}) || Converters().CanConvertText());
  platform::DynamicLibrary stub;
  ASSERT_TRUE(stub.Open(TesselStub()));
  // Must match the stub's own record field by field: the pointer is obtained by a cast, so the
  // compiler cannot notice a difference.
  struct Call {
    char path[512], filename[512];
    int32_t filestyle, showstunt, w, h, picstyle, blanknum, init_calls, free_calls, calls;
  };
  auto last = reinterpret_cast<const Call* (*)()>(stub.Symbol("tessel_stub_last_call"));
  ASSERT_NE(nullptr, last);
  ScratchDir dir, documents;
  const fs::path doc = documents.path() / "notice.rtf";
  WriteBytes(doc, "1");
  // Window type 3 turns filestyle to 0 and picstyle to 1. Effects 46 and 47 turn showstunt to 0,
  // while 45, 48 and 0 leave it at 1, whatever the window type.
  const struct {
    uint8_t window_type, effect;
    int32_t filestyle, showstunt, picstyle;
  } cases[] = {
      {0, 45, 1, 1, 0}, {0, 46, 1, 0, 0}, {2, 47, 1, 0, 0},
      {0, 48, 1, 1, 0}, {3, 0, 0, 1, 1},  {3, 46, 0, 0, 1},
  };
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window_type) + "/" + std::to_string(c.effect));
    // All four frame numbers differ, so a position passed in place of a size would show up in the
    // w and h checks.
    PicArea area({7, 8, 96, 48, 0}, c.window_type, false);
    area.AddUnit(PicUnit(doc.u16string(), c.effect, 0, 5, false));
    Element program;
    FileLists lists;
    ASSERT_EQ(WriteFault::kNone, area.Serialize(dir.path(), &program, 1, &lists));
    const Call* call = last();
    ++calls;
    // The stub's counters are running totals. Matching all three against the number of passes
    // requires one initialisation, one conversion and one release per serialized document.
    EXPECT_EQ(calls, call->calls);
    EXPECT_EQ(calls, call->init_calls);
    EXPECT_EQ(calls, call->free_calls);
    EXPECT_EQ(dir.path().string() + "/", call->path);
    EXPECT_EQ(doc.string(), call->filename);
    EXPECT_EQ(c.filestyle, call->filestyle);
    EXPECT_EQ(c.showstunt, call->showstunt);
    EXPECT_EQ(c.picstyle, call->picstyle);
    EXPECT_EQ(96, call->w);
    EXPECT_EQ(48, call->h);
    EXPECT_EQ(0, call->blanknum);
  }
}

TEST(PicArea, FailedOrEmptyConversionsAddNoPicturesAndMissingPagesFail) {
  ASSERT_TRUE(BindConverters({TesselStub(), kNoSuchLibrary}) || Converters().CanConvertText());
  ScratchDir dir, documents;
  // The documents steer the stub: "-1" reports failure, "0" reports no pages, and "3 skip 2"
  // reports three pages but leaves out the second.
  WriteBytes(documents.path() / "failed.txt", "-1");
  WriteBytes(documents.path() / "blank.txt", "0");
  WriteBytes(documents.path() / "gap.txt", "3 skip 2");
  PicArea area = Area64x32();
  for (const char* name : {"failed.txt", "blank.txt"}) {
    area.AddUnit(PicUnit((documents.path() / name).u16string(), 0, 0, 5, false));
  }
  area.AddUnit(PicUnit(PicFixture("baseline.jpg").u16string(), 0, 0, 5, true));
  Element program;
  FileLists lists;
  ASSERT_EQ(WriteFault::kNone, area.Serialize(dir.path(), &program, 1, &lists));
  ASSERT_EQ(1u, Units(program).size());
  // Documents that yield no page use up no order number, so the image added third is still unit 0.
  EXPECT_EQ("0", Units(program)[0].order);
  EXPECT_TRUE(fs::exists(dir.path() / "0.bmp") == false);

  PicArea gap = Area64x32();
  gap.AddUnit(PicUnit((documents.path() / "gap.txt").u16string(), 0, 0, 5, false));
  Element other;
  // A page that was reported but does not exist fails the whole area at the renaming step, and the
  // message names the absent page.
  EXPECT_EQ(WriteFault::kRename, gap.Serialize(dir.path(), &other, 1, &lists));
  EXPECT_NE(std::string::npos, gap.failure().find("gap.txt-2.bmp")) << gap.failure();
}

TEST(PicArea, MissingTesselFailsTextUnitsButNotImages) {
  BindConverters({kNoSuchLibrary, kNoSuchLibrary});
  ScratchDir dir;
  PicArea images = Area64x32();
  images.AddUnit(PicUnit(PicFixture("baseline.jpg").u16string(), 0, 0, 5, true));
  Element program;
  FileLists lists;
  EXPECT_EQ(WriteFault::kNone, images.Serialize(dir.path(), &program, 1, &lists));
  EXPECT_EQ(1u, lists.size());

  PicArea text = Area64x32();
  // The readable image comes first to show that one good unit does not rescue the area. The
  // message has to name both the document and the library it needed.
  text.AddUnit(PicUnit(PicFixture("baseline.jpg").u16string(), 0, 0, 5, true));
  text.AddUnit(PicUnit(PicFixture("notice.rtf").u16string(), 0, 0, 5, false));
  EXPECT_EQ(WriteFault::kMedia, text.Serialize(dir.path(), &program, 2, &lists));
  EXPECT_NE(std::string::npos, text.failure().find("notice.rtf")) << text.failure();
  EXPECT_NE(std::string::npos, text.failure().find("libtessel.so")) << text.failure();
}

TEST(PicArea, UnreadablePictureNamesItsFileAndLeavesNoTemporary) {
  ScratchDir dir;
  PicArea area = Area64x32();
  area.AddUnit(PicUnit(PicFixture("baseline.jpg").u16string(), 0, 0, 5, true));
  // Only this unit is unreadable. Leftovers ignores digest-named files, so the finished picture of
  // the first unit may remain, but no temporary file may.
  area.AddUnit(PicUnit(PicFixture("text.jpg").u16string(), 0, 0, 5, true));
  Element program;
  FileLists lists;
  EXPECT_EQ(WriteFault::kMedia, area.Serialize(dir.path(), &program, 1, &lists));
  EXPECT_NE(std::string::npos, area.failure().find("text.jpg")) << area.failure();
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(PicArea, EmptyAreaIsOneEmptyElementTag) {
  // The values 1 to 5 make each frame attribute recognisable in the text, and the final true
  // appears as fluency_level 1. The z_order of 2 comes from the third argument of Serialize.
  PicArea area({1, 2, 3, 4, 5}, 3, true);
  Element document;
  Element* program = AddChild(&document, "program");
  FileLists lists;
  ScratchDir dir;
  ASSERT_EQ(WriteFault::kNone, area.Serialize(dir.path(), program, 2, &lists));
  EXPECT_NE(std::string::npos,
            DocumentText(document).find(
                "<program><picture z_order=\"2\" x=\"1\" y=\"2\" w=\"3\" h=\"4\" path=\"\" "
                "transparency=\"5\" fluency_level=\"1\" window_type=\"3\"/></program>"))
      << DocumentText(document);
  EXPECT_EQ(0u, lists.size());
}

TEST(PicAreaExports, StoreAtTheirWidthsAndIgnoreOtherAreas) {
  // Positions keep 16 bits, so 70000 becomes 4464; transparency and window type keep 8, so 300
  // becomes 44 and 259 becomes 3.
  KZ_Area* pic = KZ_CreatePicArea(70000, -1, 64, 32, 300, 259, 5);
  // The effect keeps 8 bits, 257 becoming 1, and the stay time 16 bits, 65537 becoming 1. In the
  // next call speed 258 becomes 2 and stay time 70000 becomes 4464.
  KZ_PicAreaAddImageUnit(pic, u"a.jpg", 257, 2, 65537);
  KZ_PicAreaAddRtfUnit(pic, u"b.rtf", 46, 258, 70000);
  KZ_PicAreaAddRtfUnit(pic, nullptr, 0, 0, 0);
  KZ_Area* video = KZ_CreateVideoArea(0, 0, 8, 8, 0);
  KZ_PicAreaAddImageUnit(video, u"c.jpg", 0, 0, 0);  // not a picture area: ignored
  KZ_PicAreaAddImageUnit(nullptr, u"c.jpg", 0, 0, 0);

  const PicArea* area = Object<PicArea>(pic, HandleKind::kArea);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(4464, area->frame().x);
  EXPECT_EQ(-1, area->frame().y);
  EXPECT_EQ(44, area->frame().transparency);
  EXPECT_EQ(3, area->window_type());
  // Exactly two units: the call with a null path added none. This has to be an ASSERT because the
  // lines below index both entries.
  ASSERT_EQ(2u, area->units().size());
  EXPECT_EQ(u"a.jpg", area->units()[0].path());
  EXPECT_TRUE(area->units()[0].image());
  EXPECT_EQ(1, area->units()[0].effect());
  EXPECT_EQ(1, area->units()[0].stay_time());
  EXPECT_FALSE(area->units()[1].image());
  EXPECT_EQ(2, area->units()[1].speed());
  EXPECT_EQ(4464, area->units()[1].stay_time());
  KZ_DestroyPlaylist(pic);
  KZ_DestroyPlaylist(video);
}

}  // namespace
}  // namespace solvane::composition
