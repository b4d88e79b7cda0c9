// A virtual card with its FTP service, a working directory, and the playlists a delivery test
// sends; every test ends with its jobs joined and its card stopped.
#ifndef SOLVANE_TESTS_DELIVERY_DELIVERY_FIXTURE_H_
#define SOLVANE_TESTS_DELIVERY_DELIVERY_FIXTURE_H_

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/delivery/send_job.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/platform/code_page.h"
#include "solvane/sdk/settings.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/card.h"

namespace solvane::testing_support {

namespace fs = std::filesystem;

// Returns an empty string for a file that cannot be opened, so a missing file reads like an empty
// one.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts entries of any kind directly in `dir`. A missing directory gives 0, because the failed
// iterator equals the end iterator.
inline size_t Count(const fs::path& dir) {
  std::error_code ignored;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Counts whole-line matches, so "STOR a" does not match "STOR a.pkg".
inline int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// A card with FTP on, UDP off and `storage` as its current storage. The four storages each have a
// capacity of 256 MiB, 128 MiB free and nothing to gain from a clean-up. Tests change single
// fields of the result before they pass it to StartCard.
inline cardsim::CardConfig CardConfigAt(const std::string& address,
                                        const std::string& storage = "sd") {
  cardsim::CardConfig config;
  config.address = address;
  config.udp = false;
  config.restart_ms = 100;
  config.ftp = true;
  // The delivery test looks for this type in the program document as DeviceType="0x0358".
  config.state.controller_type = 0x0358;
  config.state.keys["work_path_at"] = storage;
  for (const char* name : {"flash", "sd", "usb1", "emmc"}) {
    config.state.storages.push_back({name, 256u << 20, 128u << 20, 0});
  }
  return config;
}

// A file of `size` bytes at `path`, its content a fixed pattern.
inline fs::path WriteClip(const fs::path& path, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// One program of one video area playing `clip`; the caller destroys it.
inline KZ_Playlist* OneVideoPlaylist(const fs::path& clip) {
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(64, 32);
  KZ_Area* area = KZ_CreateVideoArea(0, 0, 64, 32, 0);
  const std::u16string path = platform::Utf8ToUtf16(clip.string());
  KZ_VideoAreaAddUnit(area, path.c_str(), 0, 50);
  KZ_ProgramAddArea(program, area);
  KZ_PlaylistAddProgram(playlist, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
  return playlist;
}

// Gives each test its own temporary directory, with "work" for media and playlists and "log" for
// the SDK's files, and at most one card at a time. A test calls StartCard itself, as SetUp starts
// none.
class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Longer than the 100 ms restart_ms that CardConfigAt gives the card.
    delivery::SetStorageSwitchWaitMillis(300);
    std::string pattern = (fs::temp_directory_path() / "solvane-delivery-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real path only after this
    // call.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
    fs::create_directories(work_dir());
    fs::create_directories(log_dir());
    // Changes the log directory alone and keeps the other settings. Installing it for each test
    // also replaces a directory that an earlier test set.
    sdk::Settings settings = sdk::CurrentSettings();
    settings.log_dir = log_dir();
    sdk::InstallSettings(settings);
  }
  void TearDown() override {
    // Jobs go first: a running one still talks to the card and reads files under dir_, which the
    // next steps take away.
    delivery::CancelAndJoinAll();
    StopCard();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void StartCard(const std::string& address, const std::string& storage = "sd") {
    StartCard(CardConfigAt(address, storage));
  }
  void StartCard(const cardsim::CardConfig& config) {
    // A second StartCard in one test replaces the first card, and ip() then follows the new
    // address.
    StopCard();
    ip_ = config.address;
    card_ = std::make_unique<cardsim::Card>(config);
    // A failed assertion leaves this helper only, not the test that called it.
    ASSERT_EQ(0, card_->Start()) << "the card at " << ip_ << " could not start";
  }
  // Does nothing without a card, so a test may stop its card before TearDown does.
  void StopCard() {
    if (card_) card_->Stop();
    card_.reset();
  }

  // A file of `size` bytes in the working directory, its content a fixed pattern.
  fs::path Clip(const std::string& name, size_t size) { return WriteClip(work_dir() / name, size); }
  // The digest of the file's bytes in hex, which tests use as the clip's remote name before its
  // extension.
  static std::string ClipDigest(const fs::path& clip) {
    const std::string bytes = ReadFile(clip);
    return util::ToHex(util::Md5Of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  }

  // One program of one video area playing `clip`.
  KZ_Playlist* VideoPlaylist(const fs::path& clip) {
    playlists_.push_back(OneVideoPlaylist(clip));
    return playlists_.back();
  }

  // The final result of a job, waiting for it to end (a bounded wait, not a measurement).
  static int32_t WaitForEnd(Net_SendJob* job) {
    // 6,000 rounds of 10 ms bound the wait at about a minute, after which -1 is returned.
    for (int i = 0; i < 6000; ++i) {
      int32_t result = -1;
      const int32_t r = Net_GetSendResult(job, &result);
      if (r == RESULT_OK) return result;
      // A failed query comes back negated, to set it apart from a result of the job itself.
      if (r != RESULT_PENDING) return -r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // Waits until the job's current file has some of its bytes on the way; false if it never did.
  static bool WaitForFileProgress(Net_SendJob* job) {
    int32_t overall = -1, file = -1;
    // Waits about 10 seconds at most. A query that fails, as for a job already forgotten, ends the
    // wait with false.
    for (int i = 0; i < 1000 && file <= 0; ++i) {
      if (Net_GetSendProcess(job, &overall, &file) != RESULT_OK) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return file > 0;
  }

  // Takes the earliest matching request, so a command sent twice shows its first payload unless
  // the requests were cleared in between. A missing one records a failure and gives an empty
  // payload.
  cardsim::Bytes PayloadOf(uint8_t group, uint8_t code) const {
    for (const auto& r : card_->Requests()) {
      if (r.group == group && r.code == code) return r.payload;
    }
    ADD_FAILURE() << "no request " << int{group} << "/" << int{code};
    return {};
  }
  // Skips subdirectories. With no file it records a failure and returns an empty path, so the
  // caller goes on.
  static fs::path OnlyFile(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    EXPECT_EQ(1u, files.size()) << dir;
    return files.empty() ? fs::path() : files.front();
  }

  // Needs a started card, as does card_storage: card_ is null before StartCard and after StopCard.
  cardsim::Card& card() { return *card_; }
  const char* ip() const { return ip_.c_str(); }
  fs::path work_dir() const { return dir_ / "work"; }
  fs::path log_dir() const { return dir_ / "log"; }
  std::u16string work_dir_u16() const { return platform::Utf8ToUtf16(work_dir().string()); }
  // The local directory behind the card's FTP path, such as /sd/miravoqt for "sd".
  fs::path card_storage(const std::string& storage) const {
    return fs::path(card_->ftp_root()) / storage / "miravoqt";
  }

  fs::path dir_;
  std::string ip_;
  std::unique_ptr<cardsim::Card> card_;
  std::vector<KZ_Playlist*> playlists_;
};

}  // namespace solvane::testing_support

#endif  // SOLVANE_TESTS_DELIVERY_DELIVERY_FIXTURE_H_
