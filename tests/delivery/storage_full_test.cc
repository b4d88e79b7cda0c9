// A delivery whose card storage fills up after the space check passed: the card's FTP service
// refuses the upload that no longer fits as a full disk does, and the job must end as a failed
// transfer, have the card play again what it played, and never report the list as played.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/code_page.h"
#include "solvane/protocol/card_session.h"
#include "solvane/protocol/exchange.h"
#include "solvane/util/bytes.h"
#include "tests/delivery/delivery_fixture.h"
#include "tools/cardsim/card.h"

namespace solvane::delivery {
namespace {

namespace fs = std::filesystem;
using testing_support::CardConfigAt;
using testing_support::DeliveryTest;
using testing_support::ReadFile;
using Commands = std::vector<std::string>;

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;

// The clips uploaded so far, in order of their first APPE.
std::vector<std::string> ClipsBegun(const Commands& ftp) {
  std::vector<std::string> clips;
  for (const std::string& line : ftp) {
    if (line.starts_with("APPE ") && line.ends_with(".mp4") &&
        std::find(clips.begin(), clips.end(), line.substr(5)) == clips.end()) {
      clips.push_back(line.substr(5));
    }
  }
  return clips;
}

// What the card's space answer says is free on "sd", in KB; -1 without an answer.
int64_t FreeKb(const std::string& address) {
  protocol::CClientPeer peer;
  if (protocol::OpenCardSession(peer, *platform::ParseIpv4(address)) != RESULT_OK) return -1;
  const uint8_t name[10] = {'s', 'd'};
  uint8_t data[64];
  uint32_t n = 0;
  if (protocol::ExecuteQuery(peer, 4, 33, name, data, &n) != RESULT_OK || n < 12) return -1;
  return util::GetLe32(data + 8);
}

uint64_t BytesUnder(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

class StorageFullTest : public DeliveryTest {
 protected:
  // One program of one video area playing both clips.
  KZ_Playlist* TwoClips(const fs::path& one, const fs::path& two) {
    KZ_Program* program = KZ_CreateProgram(64, 32);
    KZ_Area* area = KZ_CreateVideoArea(0, 0, 64, 32, 0);
    for (const fs::path& clip : {one, two}) {
      KZ_VideoAreaAddUnit(area, platform::Utf8ToUtf16(clip.string()).c_str(), 0, 50);
    }
    KZ_ProgramAddArea(program, area);
    KZ_Playlist* both = KZ_CreatePlaylist();
    KZ_PlaylistAddProgram(both, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
    playlists_.push_back(both);
    return both;
  }
};

TEST_F(StorageFullTest, StorageFilledAfterTheSpaceCheckFailsTheJobAndNothingPlays) {
  const struct {
    const char* what;
    size_t clips_begun;  // the filler lands once this many clip uploads began
    uint64_t filler;
  } cases[] = {
      // Room for the documents only.
      {"full during the first clip", 1, 3 * MB - 32 * KB},
      // The first clip is whole on the card; the second no longer fits.
      {"full during the second clip", 2, 3 * MB / 2},
  };
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cardsim::CardConfig config = CardConfigAt("127.0.22." + std::to_string(n++));
    config.state.storages = {{"sd", 8 * MB, 3 * MB, 0}};
    // The service reads 512 KB of a clip at once and then slows down, so the clip is still
    // coming when the storage fills.
    config.ftp_read_limit = 256 * KB;
    StartCard(config);
    // Sizes apart, so that their contents and names differ.
    const fs::path clips[] = {Clip("one.mp4", MB), Clip("two.mp4", MB + 4 * KB)};
    KZ_Playlist* playlist = TwoClips(clips[0], clips[1]);
    int32_t result = -1;
    Net_SendJob* job = Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result);
    ASSERT_NE(nullptr, job) << result;
    for (int i = 0; i < 1000 && ClipsBegun(card().FtpCommands()).size() < c.clips_begun; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Something else on the card takes the space: the card's own recordings, say.
    const fs::path filler = fs::path(card().ftp_root()) / "sd" / "recordings.bin";
    testing_support::WriteClip(filler, c.filler);
    EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, WaitForEnd(job));

    // Prepared, checked and stopped, then told to play again what it played: no 128/1 or 128/2.
    const Commands expected = {"3/10",  "7/1", "3/16", "7/2",   "7/1",  "4/33", "11/6",
                               "128/3", "7/2", "7/1",  "128/4", "11/6", "7/2"};
    EXPECT_EQ(expected, card().Commands());
    EXPECT_EQ("{}", card().PlayStatus());
    const Commands ftp = card().FtpCommands();
    const std::vector<std::string> begun = ClipsBegun(ftp);
    ASSERT_EQ(c.clips_begun, begun.size());
    // Each of the three attempts took up the refused clip again, from nothing.
    EXPECT_EQ(3, testing_support::Count(ftp, "APPE " + begun.back()));
    // What the card holds is whole: the refused clip left nothing, the clip before it is
    // byte for byte the local one, and the space answer counts only what is stored.
    const fs::path share = card_storage("sd") / "share";
    EXPECT_FALSE(fs::exists(share / begun.back()));
    std::set<std::string> stored;
    for (const auto& entry : fs::directory_iterator(share)) {
      stored.insert(entry.path().filename().string());
    }
    EXPECT_EQ(std::set<std::string>(begun.begin(), begun.end() - 1), stored);
    for (const fs::path& clip : clips) {
      const std::string name = ClipDigest(clip) + ".mp4";
      if (stored.count(name) != 0) {
        EXPECT_EQ(ReadFile(clip), ReadFile(share / name));
      }
    }
    const uint64_t held = BytesUnder(fs::path(card().ftp_root()) / "sd");
    EXPECT_EQ(static_cast<int64_t>((3 * MB - std::min(held, 3 * MB)) / KB), FreeKb(ip()));
    StopCard();
  }
}

}  // namespace
}  // namespace solvane::delivery
