/*
 * Exercises CWinFile on real files in a temporary directory, from open flags and sharing to
 * positions, duplicates and range locks. Files are prepared and read back with plain streams, so
 * the class is not used to judge itself. Tests of conflicts use several CWinFile objects within
 * one process, and the order of their Close calls matters: a file stays held until the last object
 * sharing that open is closed.
 */
#include "solvane/ftp/win_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace solvane::ftp {
namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed afterwards.
class WinFileTest : public ::testing::Test {
 protected:
  // The random number beside the test name keeps two runs of the same test at once out of each
  // other's directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("solvane-winfile-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Make(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before a test opens it. An existing file is overwritten.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A missing file also reads as an empty string, so absence has to be tested with fs::exists.
  static std::string Content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(WinFileTest, OpenFlagsTable) {
  // The lowest digit picks the access and the next one the sharing; 0x1000 creates, and 0x2000
  // added to it keeps existing content. So 0x3001 is 0x1000 + 0x2000 + access 1. Rows with a
  // refused access or sharing value show that the flags are judged before the file is touched:
  // nothing is truncated or created.
  const struct {
    uint32_t flags;
    bool exists;  // the file is there before the open
    bool opens;
    const char* content_after;  // nullptr: the file must not exist afterwards
  } cases[] = {
      {0x0, true, true, "keep"},
      {0x0, false, false, nullptr},  // open existing only
      {0x40, true, true, "keep"},
      {0x1001, true, true, ""},  // create, truncating
      {0x1001, false, true, ""},
      {0x3001, true, true, "keep"},  // open or create, content kept
      {0x3001, false, true, ""},
      {0x2001, false, false, nullptr},  // 0x2000 without 0x1000 creates nothing
      {0x1003, true, false, "keep"},    // access 3
      {0x1003, false, false, nullptr},
      {0x1051, true, false, "keep"},  // sharing above 0x40
      {0x1061, false, false, nullptr},
      {0x3071, false, false, nullptr},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " exists " << c.exists);
    // Each row gets a file name of its own, so what one row leaves behind cannot decide the next.
    fs::path p = dir_ / ("f" + std::to_string(i++));
    if (c.exists) Make(p.filename(), "keep");
    CWinFile file;
    EXPECT_EQ(c.opens, file.Open(p, c.flags));
    EXPECT_EQ(c.opens, file.IsOpen());
    file.Close();
    if (c.content_after == nullptr) {
      EXPECT_FALSE(fs::exists(p));
    } else {
      EXPECT_EQ(c.content_after, Content(p));
    }
  }
}

TEST_F(WinFileTest, RefusesASecondOpenAndDirectories) {
  fs::path a = Make("a", "x");
  fs::path b = Make("b", "y");
  CWinFile file;
  ASSERT_TRUE(file.Open(a, 0x40));
  EXPECT_FALSE(file.Open(b, 0x40));
  // The refused open leaves the object on its first file; it must be closed before it can take
  // another.
  EXPECT_EQ(a, file.path());
  file.Close();
  EXPECT_TRUE(file.Open(b, 0x40));
  file.Close();
  EXPECT_FALSE(file.Open(dir_, 0));
}

TEST_F(WinFileTest, SharingModesBetweenOpensOfOneProcess) {
  // Both opens must agree: the second is refused if the first does not share with it, or if it
  // will not itself share with the first. That is why 0x40 and 0x0 fail in either order.
  const struct {
    uint32_t first, second;
    bool second_opens;
  } cases[] = {
      {0x40, 0x40, true},  // two shared readers
      {0x40, 0x20, true},    {0x20, 0x20, true},
      {0x0, 0x40, false},                         // exclusive read keeps everyone out
      {0x40, 0x0, false},                         // and is refused while a reader shares the file
      {0x3001, 0x20, false},                      // a download being written
      {0x3001, 0x40, false}, {0x42, 0x42, true},  // read-write, sharing all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    fs::path p = Make("shared", "data");
    CWinFile first, second;
    ASSERT_TRUE(first.Open(p, c.first));
    EXPECT_EQ(c.second_opens, second.Open(p, c.second));
    second.Close();
    first.Close();
    // With both closed, the same flags must succeed, which shows that a refusal above came from
    // the other open and not from the flags.
    EXPECT_TRUE(second.Open(p, c.second)) << "the lock outlived Close";
  }
}

TEST_F(WinFileTest, ARefusedTruncatingOpenLeavesTheContent) {
  // Truncating before the sharing check would wipe a file someone else holds.
  fs::path p = Make("held", "precious");
  CWinFile holder, intruder;
  ASSERT_TRUE(holder.Open(p, 0));
  EXPECT_FALSE(intruder.Open(p, 0x1001));
  holder.Close();
  EXPECT_EQ("precious", Content(p));
}

TEST_F(WinFileTest, ReadWriteSeekAndLength) {
  fs::path p = dir_ / "rw";
  CWinFile file;
  // Creates the file with read-write access, as the test reads back what it writes through the
  // same object.
  ASSERT_TRUE(file.Open(p, 0x1002));
  // A null source or a zero count writes nothing and leaves the position at 0, so the ten digits
  // give a length of exactly 10.
  EXPECT_EQ(0u, file.Write(nullptr, 4));
  EXPECT_EQ(0u, file.Write("abc", 0));
  EXPECT_EQ(10u, file.Write("0123456789", 10));
  EXPECT_EQ(10, file.GetLength());
  EXPECT_EQ(10, file.GetPosition());
  EXPECT_EQ(3, file.Seek(3, SeekOrigin::kBegin));
  EXPECT_EQ(5, file.Seek(2, SeekOrigin::kCurrent));
  EXPECT_EQ(8, file.Seek(-2, SeekOrigin::kEnd));
  // From 8, going back 20 would land at -12, before the start. The seek fails and the position
  // stays at 8, as the read of "89" confirms.
  EXPECT_EQ(-1, file.Seek(-20, SeekOrigin::kCurrent));
  char buf[8] = {};
  EXPECT_EQ(0u, file.Read(buf, 0));
  EXPECT_EQ(2u, file.Read(buf, sizeof buf));  // short only at the end
  EXPECT_EQ("89", std::string(buf, 2));
  EXPECT_TRUE(file.SetLength(4));
  EXPECT_EQ(4, file.GetLength());
  // The read had left the position at 10; cutting the file to 4 bytes brings it back to the new
  // end.
  EXPECT_EQ(4, file.GetPosition());
  EXPECT_TRUE(file.SetLength(6));  // grows with zeros
  EXPECT_TRUE(file.Flush());
  file.Close();
  // The explicit count of 6 is needed because a string built from the literal alone would stop at
  // the first zero byte.
  EXPECT_EQ(std::string("0123\0\0", 6), Content(p));
  // On a closed file the getters and Read give 0 and Flush gives false.
  EXPECT_EQ(0, file.GetLength());
  EXPECT_EQ(0, file.GetPosition());
  EXPECT_EQ(0u, file.Read(buf, sizeof buf));
  EXPECT_FALSE(file.Flush());
}

TEST_F(WinFileTest, DuplicateSharesThePosition) {
  fs::path p = Make("dup", "abcdef");
  CWinFile closed;
  EXPECT_EQ(nullptr, closed.Duplicate());
  CWinFile file;
  ASSERT_TRUE(file.Open(p, 0));
  auto copy = file.Duplicate();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(p, copy->path());
  char buf[3] = {};
  ASSERT_EQ(2u, file.Read(buf, 2));
  // The original has read "ab", moving the common position to 2, so the copy goes on with "cde".
  // With a position of its own it would have read "abc".
  ASSERT_EQ(3u, copy->Read(buf, 3));
  EXPECT_EQ("cde", std::string(buf, 3));
  // The duplicate keeps the file (and its exclusive open) alive after the original closes.
  file.Close();
  CWinFile other;
  EXPECT_FALSE(other.Open(p, 0x40));
  copy->Close();
  EXPECT_TRUE(other.Open(p, 0x40));
}

TEST_F(WinFileTest, RangeLocksConflictBetweenOpens) {
  fs::path p = Make("ranges", std::string(32, 'x'));
  CWinFile a, b;
  // Both opens share everything, so a refusal below can only come from the range locks.
  ASSERT_TRUE(a.Open(p, 0x42));
  ASSERT_TRUE(b.Open(p, 0x42));
  EXPECT_TRUE(a.LockRange(0, 10));
  // Range 5 to 14 overlaps bytes 5 to 9 of the range a holds, 0 to 9. Range 10 to 19 only touches
  // its end and is granted.
  EXPECT_FALSE(b.LockRange(5, 10));
  EXPECT_TRUE(b.LockRange(10, 10));
  EXPECT_FALSE(a.LockRange(0, 0));  // a zero length locks nothing
  EXPECT_TRUE(a.UnlockRange(0, 10));
  // These bytes were refused to b before; releasing 0 to 9 makes them free to lock.
  EXPECT_TRUE(b.LockRange(5, 5));
  CWinFile closed;
  EXPECT_FALSE(closed.LockRange(0, 1));
}

}  // namespace
}  // namespace solvane::ftp
