#include "solvane/ftp/file_digest.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/ftp/win_file.h"

namespace solvane::ftp {
namespace {

namespace fs = std::filesystem;

class FileDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("solvane-digest-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Make(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir_;
};

TEST_F(FileDigestTest, KnownDigestsAcrossBlockBoundaries) {
  const struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(65536, 'a'), "2d61aa54b58c2e94403fb092c3dbc027"},   // exactly one block
      {std::string(131073, 'a'), "3124e19245cfd2c84a969ccb84b4b2bd"},  // two and a byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    EXPECT_EQ(c.digest, FileDigest(Make("f", c.content)));
  }
}

TEST_F(FileDigestTest, MissingFileGivesTheEmptyDigest) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", FileDigest(dir_ / "absent"));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", FileDigest(u"/nonexistent/\u4e2d.bmp"));
}

TEST_F(FileDigestTest, AReaderOfTheSameFileDoesNotEmptyTheDigest) {
  // An upload source open for shared reading used to make the digest open fail.
  fs::path p = Make("busy", "abc");
  CWinFile upload;
  ASSERT_TRUE(upload.Open(p, kFileOpenSharedRead));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", FileDigest(p));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", FileDigest(u"" + p.u16string()));
}

// More files than threads, of sizes across the block boundary, one missing and one the same
// file twice: each digest is its own file's, in the order given, as one at a time gives them.
TEST_F(FileDigestTest, SideBySideDigestsEqualOneAtATimeInOrder) {
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(Make("f" + std::to_string(i), std::string(static_cast<size_t>(i) * 4099,
                                                              static_cast<char>('a' + i % 26))));
  }
  files.push_back(dir_ / "absent");
  files.push_back(files[3]);
  const std::vector<std::string> together = FileDigests(files);
  ASSERT_EQ(files.size(), together.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    EXPECT_EQ(FileDigest(files[i]), together[i]);
  }
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", together[0]);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", together[40]);
  EXPECT_EQ(together[3], together[41]);
  EXPECT_NE(together[3], together[4]);
  EXPECT_TRUE(FileDigests({}).empty());
}

}  // namespace
}  // namespace solvane::ftp
