// The card's check of delivered files against their digest names, alone and in the play
// sequence that runs it.
#include "tools/cardsim/file_check.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/util/digest.h"
#include "tools/cardsim/arrival_digests.h"
#include "tools/cardsim/dispatch.h"
#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {
namespace {

namespace fs = std::filesystem;

constexpr char kAbc[] = "/files/900150983cd24fb0d6963f7d28e17f72.png";  // MD5 of "abc"

class FileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("cardsim-file-check-" + std::to_string(::getpid())) /
            "sd" / "miravoqt";
    fs::remove_all(base_.parent_path().parent_path());
  }
  void TearDown() override { fs::remove_all(base_.parent_path().parent_path()); }

  void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories((base_ / path.substr(1)).parent_path());
    std::ofstream(base_ / path.substr(1), std::ios::binary) << bytes;
  }
  // Stores `bytes` under `folder` named by their digest; the card-side path.
  std::string Store(const std::string& folder, const std::string& bytes,
                    const std::string& extension) {
    const std::string path =
        "/" + folder + "/" +
        util::ToHex(util::Md5Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) +
        extension;
    Write(path, bytes);
    return path;
  }
  void Spoil(const std::string& path, size_t at) {
    std::fstream file(base_ / path.substr(1), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(c ^ 0x20));
  }

  fs::path base_;
};

TEST_F(FileCheck, AcceptsOnlyAFileWhoseContentGivesItsName) {
  // Longer than one read, so that a check that stopped after the first would pass a file
  // spoiled past it.
  std::string big(3 * (1 << 20) + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4099);
  const std::string big_path = Store("files", big, ".bmp");
  Write(kAbc, "abc");
  EXPECT_EQ("", CheckNamedFile(base_, kAbc));
  EXPECT_EQ("", CheckNamedFile(base_, big_path));

  Write(kAbc, "abd");
  EXPECT_EQ(std::string(kAbc) + " does not match its MD5 4911e516e5aa21d327512e0c8b197616",
            CheckNamedFile(base_, kAbc));
  Spoil(big_path, (2 << 20) + 1);
  EXPECT_NE(std::string::npos, CheckNamedFile(base_, big_path).find(" does not match its MD5 "));

  EXPECT_EQ("/files/0123456789abcdef0123456789abcdef.png is missing",
            CheckNamedFile(base_, "/files/0123456789abcdef0123456789abcdef.png"));
  EXPECT_EQ("bad path /../sd/miravoqt" + std::string(kAbc),
            CheckNamedFile(base_, "/../sd/miravoqt" + std::string(kAbc)));
}

TEST_F(FileCheck, ThreadsGiveTheAnswersOfOneThreadInOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    const std::string path =
        Store("files", std::string(1000 + i * 997, static_cast<char>(i)), ".bmp");
    if (i % 7 == 3) Spoil(path, static_cast<size_t>(i * 13));
    if (i % 11 == 5) fs::remove(base_ / path.substr(1));
    paths.push_back(path);
  }
  paths.push_back("relative/path.bmp");
  const std::vector<std::string> one = CheckNamedFiles(base_, paths, 1);
  ASSERT_EQ(paths.size(), one.size());
  // Nine files spoiled or gone, and one bad path.
  EXPECT_EQ(31, std::count(one.begin(), one.end(), std::string())) << "not every fault was seen";
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(CheckNamedFile(base_, paths[i]), one[i]);
  for (unsigned threads : {2u, 8u, 64u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(one, CheckNamedFiles(base_, paths, threads));
  }
  EXPECT_TRUE(CheckNamedFiles(base_, {}, 8).empty());
}

std::string DigestOf(const std::string& bytes) {
  return util::ToHex(util::Md5Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

// Digests taken as files arrive stand for reading them again only while the file is unchanged:
// right after any change the check gives what reading the file gives.
TEST_F(FileCheck, ArrivalDigestsNeverOutliveAChange) {
  const fs::path root = base_.parent_path().parent_path();
  fs::create_directories(base_);
  ArrivalDigests arrivals;
  ASSERT_TRUE(arrivals.Start(root, 2));

  // A folder made after the watch began: rewritten until its watch has seen a close.
  std::string bytes(3 * (1 << 20) + 5, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  const std::string path = Store("share", bytes, ".bmp");
  const fs::path file = base_ / path.substr(1);
  const std::string digest = DigestOf(bytes);
  // (Slowly: each rewrite drops a digest still being taken.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int waited = 0;
       arrivals.Lookup(file) != digest && std::chrono::steady_clock::now() < deadline; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waited % 300 == 299) Write(path, bytes);
  }
  ASSERT_EQ(digest, arrivals.Lookup(file));
  EXPECT_EQ("", CheckNamedFile(base_, path, &arrivals));

  // Changed in place, cut short, removed and made again with other bytes, or written and still
  // open: the digest of the earlier bytes is gone at once.
  Spoil(path, (2 << 20) + 1);
  EXPECT_NE(digest, arrivals.Lookup(file));
  EXPECT_NE("", CheckNamedFile(base_, path, &arrivals));
  Spoil(path, (2 << 20) + 1);
  fs::resize_file(file, 100);
  EXPECT_NE(digest, arrivals.Lookup(file));
  Write(path, bytes);
  fs::remove(file);
  Write(path, bytes.substr(1));
  EXPECT_NE(digest, arrivals.Lookup(file));
  EXPECT_NE("", CheckNamedFile(base_, path, &arrivals));
  Write(path, bytes);
  {
    std::ofstream open_file(file, std::ios::binary | std::ios::app);
    open_file << 'x' << std::flush;
    EXPECT_NE(digest, arrivals.Lookup(file));
    EXPECT_NE("", CheckNamedFile(base_, path, &arrivals));
  }

  // Written beside and renamed into place, as a download is: its digest comes without a read.
  const std::string other = bytes.substr(7);
  const std::string moved = "/share/" + DigestOf(other) + ".bmp";
  Write("/share/download.part", other);
  fs::rename(base_ / "share/download.part", base_ / moved.substr(1));
  const fs::path moved_file = base_ / moved.substr(1);
  while (!arrivals.Lookup(moved_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(DigestOf(other), arrivals.Lookup(moved_file));

  const std::string small = bytes.substr(0, 200000);
  // Rewritten over and over while the digests are taken: each check right after a write
  // answers as a fresh read does.
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    Write(path, i % 3 == 0 ? small : small.substr(static_cast<size_t>(i)));
    EXPECT_EQ(CheckNamedFile(base_, path), CheckNamedFile(base_, path, &arrivals));
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  arrivals.Stop();
  EXPECT_FALSE(arrivals.Lookup(file));
}

// The play sequence (128/1 names the list, 128/2 loads it) refuses a list with a spoiled file
// and names the first spoiled one in list order, however the checks are spread over threads.
TEST_F(FileCheck, PlaySequenceRefusesASpoiledFileAndNamesTheFirst) {
  CardState state;
  state.keys["work_path_at"] = std::string("sd");
  state.ftp_root = base_.parent_path().parent_path().string();
  std::vector<std::string> programs, media;
  std::string list = "<list>";
  for (int p = 0; p < 3; ++p) {
    std::string program = "<program>";
    for (int f = 0; f < 12; ++f) {
      media.push_back(Store("files", std::string(5000, static_cast<char>(p * 16 + f)), ".bmp"));
      program += "<unit file=\"" + media.back() + "\"/>";
    }
    programs.push_back(Store("programs", program + "</program>", ".xml"));
    list +=
        "<program name=\"p" + std::to_string(p) + "\" program_file=\"" + programs.back() + "\"/>";
  }
  const std::string list_path = Store("lists", list + "</list>", ".xml");

  Session session;
  session.logged_in = true;
  auto play = [&] {
    Request request;
    request.group = 128;
    request.payload.assign(128, 0);
    std::copy(list_path.begin(), list_path.end(), request.payload.begin());
    Behaviour behaviour;
    request.code = 1;
    EXPECT_EQ(Reply::Kind::kAck, DecideReply(state, nullptr, request, &session, &behaviour).kind);
    request.code = 2;
    return DecideReply(state, nullptr, request, &session, &behaviour);
  };
  ASSERT_EQ(Reply::Kind::kAck, play().kind) << state.play_status;
  EXPECT_EQ(0u, state.play_status.rfind("{\"state\":\"playing\"", 0));

  // A spoiled media file of the second program comes before a spoiled program document and a
  // spoiled media file of the third.
  Spoil(media[12 + 9], 100);
  Spoil(media[24 + 1], 7);
  Spoil(programs[2], 3);
  Reply refused = play();
  EXPECT_EQ(Reply::Kind::kRefuse, refused.kind);
  EXPECT_EQ(state.bad_list_reason, refused.reason);
  EXPECT_NE(std::string::npos,
            state.play_status.find("\"error\":\"" + media[12 + 9] + " does not match its MD5 "))
      << state.play_status;

  // With the earlier file restored, the third program's document is the first fault.
  Spoil(media[12 + 9], 100);
  refused = play();
  EXPECT_EQ(Reply::Kind::kRefuse, refused.kind);
  EXPECT_NE(std::string::npos,
            state.play_status.find("\"error\":\"" + programs[2] + " does not match its MD5 "))
      << state.play_status;
}

}  // namespace
}  // namespace solvane::cardsim
