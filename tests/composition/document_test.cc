/*
 * Tests two parts of writing documents: moving a finished file over an existing one, and turning
 * an element tree into XML text. The move is tried within one directory, with a missing source,
 * and across file systems. The XML tests build small trees under an empty document element and
 * compare the exact text.
 */
#include "solvane/composition/document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/composition/test_files.h"

namespace solvane::composition {
namespace {

// Returns 0 when stat fails, so two paths that both fail would compare as the same device.
dev_t DeviceOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

TEST(MoveReplacing, ReplacesAndCrossesFileSystems) {
  ScratchDir here;
  WriteBytes(here.path() / "new", "new");
  WriteBytes(here.path() / "old", "old");
  ASSERT_TRUE(MoveReplacing(here.path() / "new", here.path() / "old"));
  EXPECT_EQ("new", ReadBytes(here.path() / "old"));
  EXPECT_FALSE(fs::exists(here.path() / "new"));
  EXPECT_FALSE(MoveReplacing(here.path() / "absent", here.path() / "old"));
  EXPECT_EQ("new", ReadBytes(here.path() / "old"));

  // Two directories on one device would only repeat the case above, so the rest needs a second
  // file system.
  if (!fs::is_directory("/dev/shm") || DeviceOf("/dev/shm") == DeviceOf(here.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  ScratchDir there("/dev/shm");
  WriteBytes(there.path() / "moved", "across");
  ASSERT_TRUE(MoveReplacing(there.path() / "moved", here.path() / "old"));
  EXPECT_EQ("across", ReadBytes(here.path() / "old"));
  EXPECT_FALSE(fs::exists(there.path() / "moved"));
}

TEST(DocumentText, AttributeValues) {
  const struct {
    std::string value;
    const char* written;
  } cases[] = {
      {"", "\"\""},
      {" ", "\"&#32;\""},
      {"   ", "\"&#32;  \""},
      {" a ", "\" a \""},
      {"&<>\"'", "\"&amp;&lt;&gt;&quot;&apos;\""},
      {"\xD6\xD0", "\"\xD6\xD0\""},  // code-page bytes pass as they are
  };
  // A value made only of spaces has its first one written as a character reference and the others
  // plain, while the spaces around a letter stay as they are.
  for (const auto& c : cases) {
    Element document;
    AddText(AddChild(&document, "e"), "v", c.value);
    EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<e v=") + c.written + "/>",
              DocumentText(document));
  }
  Element document;
  Element* root = AddChild(&document, "r");
  AddNumber(root, "n", uint8_t{200});
  AddNumber(root, "m", int16_t{-1});
  AddBool(root, "b", true);
  AddChild(root, "c");
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r n=\"200\" m=\"-1\" b=\"true\"><c/></r>",
            DocumentText(document));
}

}  // namespace
}  // namespace solvane::composition
