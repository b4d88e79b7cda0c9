// Server-mode deliveries against the virtual card in server mode and a real FTP relay: what
// reaches the relay, what the card is told, and how each job ends.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_card_fixture.h"
#include "solvane/delivery/send_job.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/platform/code_page.h"
#include "solvane/server/task_commands.h"
#include "tools/cardsim/ftp_service.h"

namespace solvane::server {
namespace {

namespace fs = std::filesystem;
using testing::kId;
using Commands = std::vector<std::string>;

constexpr char kRelayUser[] = "relay";
constexpr char kRelayPassword[] = "r3lay-pass";

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// A listener, a relay on an address of the test's, a working directory, and cards.
class ServerDelivery : public testing::ServerWithCards {
 protected:
  void SetUp() override {
    ServerWithCards::SetUp();
    delivery::SetStorageSwitchWaitMillis(1500);
    SetTaskPollMillis(50);
    fs::create_directories(work_dir());
    fs::create_directories(relay_root());
  }
  void TearDown() override {
    delivery::CancelAndJoinAll();
    relay_.Stop();
    ServerWithCards::TearDown();
    for (KZ_Playlist* p : playlists_) KZ_DestroyPlaylist(p);
    delivery::SetStorageSwitchWaitMillis(10000);
    SetTaskPollMillis(500);
    SetTaskStallLimitMillis(120000);
  }
  void StartRelay(const std::string& address, uint64_t drop_after = 0, int drops = 0) {
    relay_address_ = address;
    cardsim::FtpServiceOptions o;
    o.address = address;
    o.root = relay_root();
    o.user = kRelayUser;
    o.password = kRelayPassword;
    o.drop_after = drop_after;
    o.drops = drops;
    o.command_log = dir_.path() / "relay.commands";
    o.server_log = dir_.path() / "relay.log";
    ASSERT_EQ(0, relay_.Start(o));
  }
  std::vector<std::string> RelayCommands() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() / "relay.commands");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  cardsim::Card& StartStorageCard(const std::string& address, const std::string& storage = "sd",
                                  uint32_t restart_ms = 200) {
    cardsim::CardConfig config = testing::CardFor(address, port_);
    config.restart_ms = restart_ms;
    config.state.keys["work_path_at"] = storage;
    for (const char* name : {"flash", "sd", "usb1", "emmc"}) {
      config.state.storages.push_back({name, 256u << 20, 128u << 20, 0});
    }
    cards_.push_back(std::make_unique<cardsim::Card>(config));
    EXPECT_EQ(0, cards_.back()->Start());
    EXPECT_TRUE(WaitUntilListed(kId));
    return *cards_.back();
  }
  fs::path Clip(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  KZ_Playlist* VideoPlaylist(const fs::path& clip) {
    KZ_Playlist* playlist = KZ_CreatePlaylist();
    KZ_Program* program = KZ_CreateProgram(64, 32);
    KZ_Area* area = KZ_CreateVideoArea(0, 0, 64, 32, 0);
    const std::u16string path = platform::Utf8ToUtf16(clip.string());
    KZ_VideoAreaAddUnit(area, path.c_str(), 0, 50);
    KZ_ProgramAddArea(program, area);
    KZ_PlaylistAddProgram(playlist, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
    playlists_.push_back(playlist);
    return playlist;
  }
  Server_SendJob* Send(KZ_Playlist* playlist, int32_t* result, uint32_t storage = 1,
                       const char* password = kRelayPassword) {
    const std::u16string dir = platform::Utf8ToUtf16(work_dir().string());
    return Server_SendPrograms(kId, storage, playlist, dir.c_str(), relay_address_.c_str(), 21,
                               kRelayUser, password, result);
  }
  // The final result of a job, waiting for it to end (a bounded wait, not a measurement).
  static int32_t WaitForEnd(Server_SendJob* job) {
    for (int i = 0; i < 3000; ++i) {
      int32_t result = -1;
      const int32_t r = Server_GetSendResult(job, &result);
      if (r == RESULT_OK) return result;
      if (r != RESULT_PENDING) return -r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  fs::path work_dir() const { return dir_.path() / "work"; }
  fs::path relay_root() const { return dir_.path() / "relay"; }

  cardsim::FtpService relay_;
  std::string relay_address_;
  std::vector<KZ_Playlist*> playlists_;
};

TEST_F(ServerDelivery, ARelayThatRefusesTheLoginStartsNoJob) {
  cardsim::Card& card = StartStorageCard("127.0.6.40");
  StartRelay("127.0.8.40");
  int32_t result = -1;
  EXPECT_EQ(nullptr, Send(VideoPlaylist(Clip("clip.mp4", 1000)), &result, 1, "wrong"));
  EXPECT_EQ(RESULT_FTP_LOGIN_FAILED, result);
  EXPECT_EQ(0, Count(RelayCommands(), "STOR") + Count(RelayCommands(), "APPE"));
  EXPECT_EQ((Commands{"7/1", "3/16", "7/2", "7/1", "4/33", "11/6", "128/3", "7/2"}),
            card.Commands());
}

TEST_F(ServerDelivery, ArgumentsTheTaskCannotCarryAreRefusedFirst) {
  cardsim::Card& card = StartStorageCard("127.0.6.41");
  KZ_Playlist* playlist = VideoPlaylist(Clip("clip.mp4", 100));
  const std::u16string dir = platform::Utf8ToUtf16(work_dir().string());
  int32_t result = 0;
  const struct {
    const char* what;
    const uint8_t* id;
    uint32_t storage;
    KZ_Playlist* playlist;
    const char* relay;
    const char* user;
  } cases[] = {
      {"storage 4", kId, 4, playlist, "127.0.8.41", "u"},
      {"no playlist", kId, 1, nullptr, "127.0.8.41", "u"},
      {"a user of 17 bytes", kId, 1, playlist, "127.0.8.41", "0123456789abcdefg"},
      {"a relay by name", kId, 1, playlist, "relay.example", "u"},
      {"no card identifier", nullptr, 1, playlist, "127.0.8.41", "u"},
  };
  for (const auto& c : cases) {
    result = 0;
    EXPECT_EQ(nullptr, Server_SendPrograms(c.id, c.storage, c.playlist, dir.c_str(), c.relay, 21,
                                           c.user, "p", &result))
        << c.what;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, result) << c.what;
  }
  EXPECT_TRUE(card.Requests().empty());
  std::array<const char*, 8> none = {};
  (void)none;
  EXPECT_EQ(RESULT_NO_SWITCH_TIME,
            Server_SwitchOnTime(kId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, "127.0.8.41", 21, "u", "p"));
  EXPECT_TRUE(card.Requests().empty());
  int32_t percent = 0;
  auto* never = reinterpret_cast<Server_SendJob*>(uintptr_t{0x12345});
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_GetDownProcess(never, &percent));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_CancelSend(never));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_GetSendResult(never, &result));
}

TEST_F(ServerDelivery, UploadsFailingThreeTimesEndTheJobAndRestartPlayback) {
  cardsim::Card& card = StartStorageCard("127.0.6.42");
  StartRelay("127.0.8.42", 64 * 1024, 3);
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 300000)), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, WaitForEnd(job));
  int32_t overall = -1, file = -1;
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_GetSendProcess(job, &overall, &file));
  EXPECT_EQ(-1, overall);
  const Commands commands = card.Commands();
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "4/16"));
  EXPECT_EQ((Commands{"7/1", "128/4", "11/6", "7/2"}),
            Commands(commands.end() - 4, commands.end()));
  EXPECT_EQ(3, Count(RelayCommands(), "USER") - 1);  // the check, then three attempts
}

TEST_F(ServerDelivery, ASwitchedCardIsFoundAgainAfterItReconnects) {
  cardsim::Card& card = StartStorageCard("127.0.6.43", "flash", 200);
  StartRelay("127.0.8.43");
  int32_t result = -1;
  // The wrong password ends the send at the relay check, once the card was found again.
  EXPECT_EQ(nullptr, Send(VideoPlaylist(Clip("clip.mp4", 100)), &result, 3, "wrong"));
  EXPECT_EQ(RESULT_FTP_LOGIN_FAILED, result);
  EXPECT_EQ(cardsim::Bytes{3}, PayloadOf(card, 3, 18));
  EXPECT_EQ(2u, card.server_connections());
  const Commands commands = card.Commands();
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "4/33"));
}

TEST_F(ServerDelivery, ASwitchedCardThatStaysAwayIsNoConnection) {
  cardsim::Card& card = StartStorageCard("127.0.6.44", "flash", 5000);
  StartRelay("127.0.8.44");
  int32_t result = -1;
  EXPECT_EQ(nullptr, Send(VideoPlaylist(Clip("clip.mp4", 100)), &result, 3));
  EXPECT_EQ(RESULT_NO_CONNECTION, result);
  const Commands commands = card.Commands();
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "4/33"));
  EXPECT_EQ(0, Count(RelayCommands(), "USER"));
}

TEST_F(ServerDelivery, AnUnreachableRelayFailsTheUpdateWithoutTellingTheCard) {
  cardsim::Card& card = StartStorageCard("127.0.6.45");
  const fs::path package = Clip("firmware.tar.gz", 1000);
  const fs::path digest = Clip("firmware.md5", 32);
  const std::u16string p = platform::Utf8ToUtf16(package.string());
  const std::u16string d = platform::Utf8ToUtf16(digest.string());
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE,
            Server_Update(kId, d.c_str(), p.c_str(), "127.0.8.45", 21, kRelayUser, "p"));
  EXPECT_TRUE(card.Requests().empty());
  EXPECT_EQ(RESULT_INVALID_ARGUMENT,
            Server_Update(kId, u"/nonexistent/digest", p.c_str(), "127.0.8.45", 21, "u", "p"));
  // The local copy of the task is gone however the call ended.
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    EXPECT_NE(".xml", f.path().extension()) << f.path();
  }
}

}  // namespace
}  // namespace solvane::server
