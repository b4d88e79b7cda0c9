// Server-mode deliveries against the virtual card in server mode and a real FTP relay: what
// reaches the relay, what the card is told, and how each job ends.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_card_fixture.h"
#include "solvane/composition/converter_binding.h"
#include "solvane/delivery/send_job.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/platform/code_page.h"
#include "solvane/platform/process.h"
#include "solvane/server/task_commands.h"
#include "tests/delivery/delivery_fixture.h"
#include "tests/support/ftp_real_server.h"
#include "tools/cardsim/ftp_service.h"

// libtessel.so's font libraries keep their caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\nleak:libexpat.so\n";
}

namespace solvane::server {
namespace {

namespace fs = std::filesystem;
using testing::kId;
using testing::WaitFor;
using Commands = std::vector<std::string>;

// Both the relay and the sends use this pair. The password is distinctive enough to be searched
// for in the trace output.
constexpr char kRelayUser[] = "relay";
constexpr char kRelayPassword[] = "r3lay-pass";

// Counts the lines that begin with the prefix. The search is pinned to position 0, so a file name
// containing "STOR" is not counted.
int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// A listener, a relay on an address of the test's, a working directory, and cards.
class ServerDelivery : public testing::ServerWithCards {
 protected:
  // The base class brings up the listener first. The shortened waits hold for the whole process,
  // so TearDown sets them back.
  void SetUp() override {
    ServerWithCards::SetUp();
    delivery::SetStorageSwitchWaitMillis(1500);
    SetTaskPollMillis(50);
    fs::create_directories(work_dir());
    fs::create_directories(relay_root());
  }
  // The order matters: running jobs still use the relay, the cards and the playlists, so they are
  // cancelled and joined before any of these goes away. The stall limit is reset here for every
  // test, although only one changes it.
  void TearDown() override {
    delivery::CancelAndJoinAll();
    relay_.Stop();
    ServerWithCards::TearDown();
    for (KZ_Playlist* p : playlists_) KZ_DestroyPlaylist(p);
    delivery::SetStorageSwitchWaitMillis(10000);
    SetTaskPollMillis(500);
    SetTaskStallLimitMillis(120000);
  }
  // The defaults give a relay that neither breaks off nor slows down. With drop_after and drops it
  // cuts that many transfers after so many bytes; read_limit slows its reading.
  void StartRelay(const std::string& address, uint64_t drop_after = 0, int drops = 0,
                  uint64_t read_limit = 0) {
    relay_address_ = address;
    cardsim::FtpServiceOptions o;
    o.address = address;
    o.root = relay_root();
    o.user = kRelayUser;
    o.password = kRelayPassword;
    o.drop_after = drop_after;
    o.drops = drops;
    o.read_limit = read_limit;
    // One command log per address, so a test that starts several relays counts the commands of the
    // latest only.
    o.command_log = dir_.path() / ("relay-" + address + ".commands");
    o.server_log = dir_.path() / "relay.log";
    // Thrown, not asserted: a relay left over on this address must stop the test, not serve it.
    if (relay_.Start(o) != 0)
      throw std::runtime_error("the relay on " + address + " did not start");
  }
  // The FTP commands the current relay has received. A log that does not exist gives an empty
  // list, so a relay nobody contacted counts as zero.
  std::vector<std::string> RelayCommands() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() / ("relay-" + relay_address_ + ".commands"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A card with four storages that works from the one named. With "sd", a send to storage 1 needs
  // no switch; with "flash", a send to storage 3 makes the card switch and restart, which takes
  // restart_ms.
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
    return testing_support::WriteClip(dir_.path() / name, size);
  }
  // The fixture keeps the playlist and destroys it in TearDown, after the jobs that read it have
  // ended.
  KZ_Playlist* VideoPlaylist(const fs::path& clip) {
    playlists_.push_back(testing_support::OneVideoPlaylist(clip));
    return playlists_.back();
  }
  // Sends to the card kId through the current relay. A null return means that no job was started,
  // and the reason is then in result.
  Server_SendJob* Send(KZ_Playlist* playlist, int32_t* result, uint32_t storage = 1,
                       const char* password = kRelayPassword) {
    const std::u16string dir = platform::Utf8ToUtf16(work_dir().string());
    return Server_SendPrograms(kId, storage, playlist, dir.c_str(), relay_address_.c_str(), 21,
                               kRelayUser, password, result);
  }
  // The final result of a job, waiting for it to end (a bounded wait, not a measurement).
  static int32_t WaitForEnd(Server_SendJob* job) {
    // Up to 3000 turns of 10 ms, so about 30 seconds before giving up with -1.
    for (int i = 0; i < 3000; ++i) {
      int32_t result = -1;
      const int32_t r = Server_GetSendResult(job, &result);
      if (r == RESULT_OK) return result;
      // An error of the query itself comes back negated, so it is not mistaken for the result of
      // the job.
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
  // The login is tried before a job is made, so the refusal comes back from the call itself and
  // there is no handle to wait for.
  EXPECT_EQ(nullptr, Send(VideoPlaylist(Clip("clip.mp4", 1000)), &result, 1, "wrong"));
  EXPECT_EQ(RESULT_FTP_LOGIN_FAILED, result);
  EXPECT_EQ(0, Count(RelayCommands(), "STOR") + Count(RelayCommands(), "APPE"));
  // The card has been asked and prepared before the relay is checked, hence these commands. 4/16,
  // which would tell it of a task, is not among them.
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
    // Cleared before each call, so that the error of the previous case cannot pass for this one.
    result = 0;
    EXPECT_EQ(nullptr, Server_SendPrograms(c.id, c.storage, c.playlist, dir.c_str(), c.relay, 21,
                                           c.user, "p", &result))
        << c.what;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, result) << c.what;
  }
  // Bad arguments are found before anything is sent, so the card has seen no request at all.
  EXPECT_TRUE(card.Requests().empty());
  // A schedule in which every time is null has nothing to switch and gets a result of its own,
  // again without a word to the card.
  EXPECT_EQ(RESULT_NO_SWITCH_TIME,
            Server_SwitchOnTime(kId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, "127.0.8.41", 21, "u", "p"));
  EXPECT_TRUE(card.Requests().empty());
  int32_t percent = 0;
  // An address no send ever returned. The three calls must look a handle up among the known jobs
  // and not dereference it, or this would crash.
  auto* never = reinterpret_cast<Server_SendJob*>(uintptr_t{0x12345});
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_GetDownProcess(never, &percent));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_CancelSend(never));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_GetSendResult(never, &result));
}

TEST_F(ServerDelivery, UploadsFailingThreeTimesEndTheJobAndRestartPlayback) {
  cardsim::Card& card = StartStorageCard("127.0.6.42");
  // The clip of 300,000 bytes is well over the 65,536 after which the relay breaks off, and three
  // drops use up all the attempts.
  StartRelay("127.0.8.42", 64 * 1024, 3);
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 300000)), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, WaitForEnd(job));
  int32_t overall = -1, file = -1;
  // Once the result has been fetched the handle is no longer known, and a refused query leaves its
  // outputs as they were: overall is still -1.
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Server_GetSendProcess(job, &overall, &file));
  EXPECT_EQ(-1, overall);
  const Commands commands = card.Commands();
  // The card is told of a task only after the upload is complete, so here it never is.
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "4/16"));
  // The card was prepared for a delivery, so even a failed job has to end with the commands that
  // set it playing again.
  EXPECT_EQ((Commands{"7/1", "128/4", "11/6", "7/2"}),
            Commands(commands.end() - 4, commands.end()));
  EXPECT_EQ(3, Count(RelayCommands(), "USER") - 1);  // the check, then three attempts
}

TEST_F(ServerDelivery, ASwitchedCardIsFoundAgainAfterItReconnects) {
  // The card works from "flash" and the send asks for storage 3, so it has to switch. Its restart
  // of 200 ms fits well into the wait of 1500 ms set in SetUp.
  cardsim::Card& card = StartStorageCard("127.0.6.43", "flash", 200);
  StartRelay("127.0.8.43");
  int32_t result = -1;
  // The wrong password ends the send at the relay check, once the card was found again.
  EXPECT_EQ(nullptr, Send(VideoPlaylist(Clip("clip.mp4", 100)), &result, 3, "wrong"));
  EXPECT_EQ(RESULT_FTP_LOGIN_FAILED, result);
  // The switch command carries the number of the storage that was asked for.
  EXPECT_EQ(cardsim::Bytes{3}, PayloadOf(card, 3, 18));
  // The first connection, and the one made after the restart. The send has to go on with the new
  // session, as the old one is dead.
  EXPECT_EQ(2u, card.server_connections());
  const Commands commands = card.Commands();
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "4/33"));
}

TEST_F(ServerDelivery, ASwitchedCardThatStaysAwayIsNoConnection) {
  // The restart takes 5000 ms while the send waits only 1500 ms for the card to come back.
  cardsim::Card& card = StartStorageCard("127.0.6.44", "flash", 5000);
  StartRelay("127.0.8.44");
  int32_t result = -1;
  EXPECT_EQ(nullptr, Send(VideoPlaylist(Clip("clip.mp4", 100)), &result, 3));
  const Commands commands = card.Commands();
  // Collected only for the failure message, to show how far the send got.
  std::string seen;
  for (const std::string& c : commands) seen += c + " ";
  EXPECT_EQ(RESULT_NO_CONNECTION, result)
      << "the card saw " << seen << "over " << card.server_connections() << " connections";
  // The send stops at the missing card, so neither the command that follows a switch nor the login
  // at the relay happens.
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "4/33"));
  EXPECT_EQ(0, Count(RelayCommands(), "USER"));
}

TEST_F(ServerDelivery, AScheduleThatCannotBeWrittenLocallyIsNeverUploaded) {
  cardsim::Card& card = StartStorageCard("127.0.6.46");
  StartRelay("127.0.8.46");
  sdk::Settings settings = sdk::CurrentSettings();
  // A folder that does not exist, so the task document cannot be written. The next test's SetUp
  // installs a directory of its own again.
  settings.log_dir = dir_.path() / "missing";
  sdk::InstallSettings(settings);
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE,
            Server_SwitchOnTime(kId, "07:30", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, relay_address_.c_str(), 21, kRelayUser, kRelayPassword));
  // The local write comes first; when it fails, neither the relay nor the card is contacted.
  EXPECT_EQ(0, Count(RelayCommands(), "USER"));
  EXPECT_TRUE(card.Requests().empty());
}

TEST_F(ServerDelivery, AnUnreachableRelayFailsTheUpdateWithoutTellingTheCard) {
  // No relay is started in this test, so nothing answers at 127.0.8.45.
  cardsim::Card& card = StartStorageCard("127.0.6.45");
  const fs::path package = Clip("firmware.tar.gz", 1000);
  const fs::path digest = Clip("firmware.md5", 32);
  const std::u16string p = platform::Utf8ToUtf16(package.string());
  const std::u16string d = platform::Utf8ToUtf16(digest.string());
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE,
            Server_Update(kId, d.c_str(), p.c_str(), "127.0.8.45", 21, kRelayUser, "p"));
  EXPECT_TRUE(card.Requests().empty());
  // The relay is still unreachable, yet the result differs: the missing digest is noticed before
  // any connection is tried.
  EXPECT_EQ(RESULT_INVALID_ARGUMENT,
            Server_Update(kId, u"/nonexistent/digest", p.c_str(), "127.0.8.45", 21, "u", "p"));
  // The local copy of the task is gone however the call ended.
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    EXPECT_NE(".xml", f.path().extension()) << f.path();
  }
}

// ---- the card downloads --------------------------------------------------------------------

fs::path PicFixture(const std::string& name) {
  // Found from this source file's own path: up from tests/server to tests, then down into
  // composition. The source tree must therefore be there when the test runs.
  return fs::path(__FILE__).parent_path().parent_path() / "composition" / "data" / "pic" / name;
}

// Every file the card stored is the file the host wrote: the relay's copy, byte for byte.
void ExpectCardHoldsWhatTheRelayHolds(const fs::path& card_root, const fs::path& relay_root) {
  // Counted because a comparison of empty folders would pass. The walk starts from the relay's
  // side, so a file the card failed to fetch is noticed; a missing folder on the relay throws and
  // fails the test.
  size_t compared = 0;
  for (const char* dir : {"lists", "share", "programs"}) {
    for (const auto& f : fs::recursive_directory_iterator(relay_root / dir)) {
      if (!f.is_regular_file()) continue;
      const fs::path relative = fs::relative(f.path(), relay_root);
      EXPECT_EQ(testing::ReadFile(f.path()), testing::ReadFile(card_root / relative)) << relative;
      ++compared;
    }
  }
  EXPECT_GT(compared, 2u);
}

// One program with a picture, a rich-text document, a video and a clock.
KZ_Playlist* FullPlaylist(const fs::path& clip, std::vector<KZ_Playlist*>* owned) {
  // The three areas share the 128 by 64 program without overlapping: pictures at the top left, the
  // video to their right and the clock below the pictures.
  KZ_Playlist* playlist = KZ_CreatePlaylist();
  KZ_Program* program = KZ_CreateProgram(128, 64);
  KZ_Area* pictures = KZ_CreatePicArea(0, 0, 64, 32, 0, 0, 0);
  const std::u16string png = platform::Utf8ToUtf16(PicFixture("palette.png").string());
  const std::u16string rtf = platform::Utf8ToUtf16(PicFixture("notice.rtf").string());
  KZ_PicAreaAddImageUnit(pictures, png.c_str(), 0, 5, 3);
  KZ_PicAreaAddRtfUnit(pictures, rtf.c_str(), 0, 5, 3);
  KZ_ProgramAddArea(program, pictures);
  KZ_Area* video = KZ_CreateVideoArea(64, 0, 64, 32, 0);
  const std::u16string clip_path = platform::Utf8ToUtf16(clip.string());
  KZ_VideoAreaAddUnit(video, clip_path.c_str(), 0, 50);
  KZ_ProgramAddArea(program, video);
  KZ_ProgramAddArea(
      program, KZ_CreateClockStyleArea(0, 32, 64, 32, 0, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, 0, 0,
                                       0xFF0000u, 0x00FF00u, 0x0000FFu, 0, 0, 0, 0, 0, 0, 1));
  KZ_PlaylistAddProgram(playlist, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
  // Handed to the caller's list, which the fixture empties in TearDown after the jobs have been
  // joined.
  owned->push_back(playlist);
  return playlist;
}

class ServerDownload : public ServerDelivery {
 protected:
  // Binds the converter libraries from the lib folder next to the executable's own directory: a
  // test in /b/bin loads /b/lib/libtessel.so.
  void SetUp() override {
    ServerDelivery::SetUp();
    const fs::path lib = platform::ExecutableDir().parent_path() / "lib";
    composition::BindConverters(
        {(lib / "libtessel.so").string(), (lib / "libchronel.so").string()});
  }
  // The folder on the card that mirrors the relay, so one relative path names the same file on
  // both sides.
  fs::path CardRoot(const cardsim::Card& card, const std::string& storage = "sd") const {
    return fs::path(card.ftp_root()) / storage / "miravoqt";
  }
  // Runs the job to its end while both progress figures are watched.
  int32_t Follow(Server_SendJob* job, int32_t* highest_download) {
    *highest_download = -1;
    for (int i = 0; i < 3000; ++i) {
      int32_t overall = 0, file = 0, download = 0;
      const int32_t r = Server_GetSendProcess(job, &overall, &file);
      // The progress query stops knowing the job when it has ended, but the result can still be
      // fetched, which the last line does.
      if (r == RESULT_NO_SUCH_TASK) break;
      EXPECT_EQ(RESULT_OK, r);
      EXPECT_TRUE(overall >= 0 && overall <= 100 && file >= 0 && file <= 100);
      // This query can fail while the job runs, for instance before the download has begun. Such
      // turns are skipped, and the highest value stays -1 if none succeeds.
      if (Server_GetDownProcess(job, &download) == RESULT_OK) {
        *highest_download = std::max(*highest_download, download);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WaitForEnd(job);
  }
};

TEST_F(ServerDownload, TheCardFetchesEveryFileFromTheRelayAndPlays) {
  cardsim::Card& card = StartStorageCard("127.0.6.50");
  StartRelay("127.0.8.50");
  // Traced as verbosely as a host can ask for, the relay password still shows nowhere.
  setenv("SOLVANE_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  int32_t result = -1;
  Server_SendJob* job = Send(FullPlaylist(Clip("clip.mp4", 200000), &playlists_), &result);
  int32_t download = -1;
  // A null job is not asserted yet: leaving here would keep stderr captured and the trace variable
  // set for the tests that follow.
  const int32_t final_result = job != nullptr ? Follow(job, &download) : -1;
  const std::string traced = ::testing::internal::GetCapturedStderr();
  unsetenv("SOLVANE_TRACE");
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_OK, final_result);
  EXPECT_GE(download, 0);  // read while the job ran
  EXPECT_EQ(std::string::npos, traced.find(kRelayPassword));
  EXPECT_NE(std::string::npos, card.PlayStatus().find("\"playing\"")) << card.PlayStatus();
  ExpectCardHoldsWhatTheRelayHolds(CardRoot(card), relay_root());
  const Commands commands = card.Commands();
  const Commands tail(commands.end() - 6, commands.end());
  // The end of a good delivery: a last progress query with 4/20, then the commands that finish the
  // task and start the new list.
  EXPECT_EQ((Commands{"4/20", "4/37", "128/1", "128/2", "11/6", "7/2"}), tail);
  EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "4/16"));
  // The task document went to the relay and left the working directory.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(relay_root() / "task"), {}));
  // Other XML files may stay in the working directory. Only names under 12 characters count as the
  // task document, that is, at most seven before ".xml".
  for (const auto& f : fs::directory_iterator(work_dir())) {
    EXPECT_FALSE(f.is_regular_file() &&
                 f.path().filename().string().find(".xml") != std::string::npos &&
                 f.path().filename().string().size() < 12)
        << f.path();
  }
}

TEST_F(ServerDownload, AVsftpdRelayServesTheCardToo) {
  // A real FTP server in place of the simulated one, to show that the delivery does not lean on
  // habits of the simulator. It has its own port, user and password, so the Send helper is not
  // used.
  solvane::testing::FtpServerOptions options;
  options.relay_folders = true;
  solvane::testing::RealFtpServer vsftpd(solvane::testing::FtpServerKind::kVsftpd, "127.0.8.51",
                                         options);
  ASSERT_TRUE(vsftpd.started());
  cardsim::Card& card = StartStorageCard("127.0.6.51");
  const std::u16string dir = platform::Utf8ToUtf16(work_dir().string());
  int32_t result = -1;
  Server_SendJob* job = Server_SendPrograms(
      kId, 1, VideoPlaylist(Clip("clip.mp4", 300000)), dir.c_str(), "127.0.8.51", vsftpd.port(),
      vsftpd.user().c_str(), vsftpd.password().c_str(), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_OK, WaitForEnd(job));
  EXPECT_NE(std::string::npos, card.PlayStatus().find("\"playing\"")) << card.PlayStatus();
  ExpectCardHoldsWhatTheRelayHolds(CardRoot(card), vsftpd.root_dir());
}

TEST_F(ServerDownload, UploadsThatFailOnceOrTwiceAreResumed) {
  // Each round gets addresses of its own, ending in 53 and then 54, so its command log starts
  // empty.
  for (int drops : {1, 2}) {
    SCOPED_TRACE(drops);
    cardsim::Card& card = StartStorageCard("127.0.6." + std::to_string(52 + drops));
    StartRelay("127.0.8." + std::to_string(52 + drops), 64 * 1024, drops);
    int32_t result = -1;
    Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 300000)), &result);
    ASSERT_NE(nullptr, job) << result;
    EXPECT_EQ(RESULT_OK, WaitForEnd(job));
    ExpectCardHoldsWhatTheRelayHolds(CardRoot(card), relay_root());
    const std::vector<std::string> lines = RelayCommands();
    // Each attempt opens the clip with one APPE, so one drop makes two of them and two drops make
    // three.
    EXPECT_EQ(drops + 1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("APPE", 0) == 0 && l.find(".mp4") != std::string::npos;
              }));
    relay_.Stop();
    // The relay names the clip by its content, so a copy left here would already be complete in
    // the next round and nothing would be uploaded.
    fs::remove_all(relay_root());
    fs::create_directories(relay_root());
    cards_.back()->Stop();
    // The reference named card is dead from here on. The listener is restarted as well, because
    // the next card has the same identifier, and a leftover session would make it look connected
    // too early.
    cards_.pop_back();
    Server_Close();
    ASSERT_EQ(RESULT_OK, Server_Start(port_));
  }
}

// A relay that reads slowly used to fail every attempt: its final reply came after the wait.
TEST_F(ServerDownload, ASlowRelayStillTakesTheWholeDelivery) {
  cardsim::Card& card = StartStorageCard("127.0.6.62");
  // The clip is 7.5 times the read limit, so the relay is still taking in data well after the host
  // has sent its last byte.
  StartRelay("127.0.8.62", 0, 0, 200000);
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 1500000)), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_OK, WaitForEnd(job));
  ExpectCardHoldsWhatTheRelayHolds(CardRoot(card), relay_root());
}

TEST_F(ServerDownload, CancelDuringTheDownloadCancelsTheTaskOnTheCard) {
  cardsim::Card& card = StartStorageCard("127.0.6.55");
  // Holding the download at 40 percent fixes the moment of the cancel: the task is surely running
  // on the card and cannot finish first.
  card.ScriptTasks({.stall_at_percent = 40});
  StartRelay("127.0.8.55");
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 300000)), &result);
  ASSERT_NE(nullptr, job) << result;
  ASSERT_TRUE(WaitFor([&] {
    int32_t percent = 0;
    return Server_GetDownProcess(job, &percent) == RESULT_OK && percent == 40;
  }));
  EXPECT_EQ(RESULT_OK, Server_CancelSend(job));
  EXPECT_EQ(RESULT_CANCELLED, WaitForEnd(job));
  const Commands commands = card.Commands();
  // The list is told to play as always, and the card refuses it: its files are not all there.
  EXPECT_EQ((Commands{"4/22", "4/37", "128/1", "128/2", "7/2", "7/1", "128/4", "11/6", "7/2"}),
            Commands(commands.end() - 9, commands.end()));
  // The job has ended as cancelled, and the card must agree: its one task is cancelled too, not
  // left waiting.
  ASSERT_EQ(1u, card.RelayTasks().size());
  EXPECT_EQ(cardsim::RelayTask::State::kCancelled, card.RelayTasks()[0].state);
}

TEST_F(ServerDownload, CancelDuringTheUploadNeverTellsTheCard) {
  cardsim::Card& card = StartStorageCard("127.0.6.61");
  // The clip is about 30 times the read limit, which leaves time to cancel while it is still being
  // uploaded.
  StartRelay("127.0.8.61", 0, 0, 64 * 1024);
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 2000000)), &result);
  ASSERT_NE(nullptr, job) << result;
  // Waits until part of a file has gone out, so the cancel falls into the upload and not before
  // it.
  ASSERT_TRUE(WaitFor([&] {
    int32_t overall = 0, file = 0;
    return Server_GetSendProcess(job, &overall, &file) == RESULT_OK && file > 0;
  }));
  EXPECT_EQ(RESULT_OK, Server_CancelSend(job));
  EXPECT_EQ(RESULT_CANCELLED, WaitForEnd(job));
  const Commands commands = card.Commands();
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "4/16"));
  // The same ending as after a failed upload: the card was prepared, so it is set playing again.
  EXPECT_EQ((Commands{"7/1", "128/4", "11/6", "7/2"}),
            Commands(commands.end() - 4, commands.end()));
}

TEST_F(ServerDownload, ADownloadThatStallsIsGivenUp) {
  // With a poll every 50 ms this allows about twelve queries without progress before the job gives
  // up.
  SetTaskStallLimitMillis(600);
  cardsim::Card& card = StartStorageCard("127.0.6.56");
  card.ScriptTasks({.stall_at_percent = 30});
  StartRelay("127.0.8.56");
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 300000)), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, WaitForEnd(job));
  const Commands commands = card.Commands();
  // The task is first cancelled on the card with 4/22, so that it does not go on downloading for a
  // job that no longer exists, and then playback is restarted.
  EXPECT_EQ((Commands{"4/22", "7/2", "7/1", "128/4", "11/6", "7/2"}),
            Commands(commands.end() - 6, commands.end()));
}

TEST_F(ServerDownload, AProgressQueryWithoutAnswerEndsTheJob) {
  cardsim::Card& card = StartStorageCard("127.0.6.57");
  // Keeps the task unfinished, so the job is still asking for progress when the card goes silent.
  card.ScriptTasks({.stall_at_percent = 10});
  StartRelay("127.0.8.57");
  int32_t result = -1;
  Server_SendJob* job = Send(VideoPlaylist(Clip("clip.mp4", 1000)), &result);
  ASSERT_NE(nullptr, job) << result;
  ASSERT_TRUE(card.WaitForRequests(1, 3000));
  // Only the progress query goes unanswered. The card still replies to everything else, so the job
  // can clean up after itself.
  card.Script(4, 20, cardsim::Behaviour::Silent());
  EXPECT_EQ(RESULT_NO_REPLY, WaitForEnd(job));
  const Commands commands = card.Commands();
  // The job cancels the task even though it no longer knows how far the card got.
  EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), "4/22"));
}

TEST_F(ServerDownload, TwoCardsServedAtOnceGetTasksOfTheirOwn) {
  uint8_t second_id[16];
  std::memcpy(second_id, kId, 16);
  // One changed byte is enough to make this another card to the listener, even with the same name.
  second_id[0] = 0x01;
  cardsim::Card& first = StartStorageCard("127.0.6.58");
  // Built by hand because StartStorageCard gives every card the identifier kId.
  cardsim::CardConfig config = testing::CardFor("127.0.6.59", port_, second_id);
  config.state.keys["work_path_at"] = std::string("sd");
  for (const char* name : {"flash", "sd", "usb1", "emmc"}) {
    config.state.storages.push_back({name, 256u << 20, 128u << 20, 0});
  }
  cards_.push_back(std::make_unique<cardsim::Card>(config));
  ASSERT_EQ(0, cards_.back()->Start());
  ASSERT_TRUE(WaitUntilListed(second_id));
  cardsim::Card& second = *cards_.back();
  StartRelay("127.0.8.58");
  // Separate working directories, so the two jobs do not write over each other's files.
  const std::u16string dir_a = platform::Utf8ToUtf16((work_dir() / "a").string());
  const std::u16string dir_b = platform::Utf8ToUtf16((work_dir() / "b").string());
  int32_t ra = -1, rb = -1;
  // The same clip for both: on the relay the two jobs share one file, named by its content, and
  // take turns with it.
  const fs::path clip = Clip("a.mp4", 1500000);
  Server_SendJob* a =
      Server_SendPrograms(kId, 1, VideoPlaylist(clip), dir_a.c_str(), relay_address_.c_str(), 21,
                          kRelayUser, kRelayPassword, &ra);
  Server_SendJob* b =
      Server_SendPrograms(second_id, 1, VideoPlaylist(clip), dir_b.c_str(), relay_address_.c_str(),
                          21, kRelayUser, kRelayPassword, &rb);
  ASSERT_NE(nullptr, a) << ra;
  ASSERT_NE(nullptr, b) << rb;
  // Both jobs are already running, so waiting for one after the other does not hold the second
  // back.
  EXPECT_EQ(RESULT_OK, WaitForEnd(a));
  EXPECT_EQ(RESULT_OK, WaitForEnd(b));
  ASSERT_EQ(1u, first.RelayTasks().size());
  ASSERT_EQ(1u, second.RelayTasks().size());
  // Both tasks pass through the same relay, so equal numbers could hand one card the other's task.
  EXPECT_NE(first.RelayTasks()[0].id, second.RelayTasks()[0].id);
  EXPECT_NE(std::string::npos, first.PlayStatus().find("\"playing\""));
  EXPECT_NE(std::string::npos, second.PlayStatus().find("\"playing\""));
}

TEST_F(ServerDownload, ScheduleAndFirmwareGoThroughTheRelay) {
  cardsim::Card& card = StartStorageCard("127.0.6.60");
  StartRelay("127.0.8.60");
  EXPECT_EQ(RESULT_OK,
            Server_SwitchOnTime(kId, "07:30", "22:00", nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, relay_address_.c_str(), 21, kRelayUser, kRelayPassword));
  // Checked right after the call with no wait: unlike a program send, this call returns only when
  // the card has finished its task.
  ASSERT_EQ(1u, card.RelayTasks().size());
  EXPECT_EQ("sch", card.RelayTasks()[0].type);
  EXPECT_EQ(cardsim::RelayTask::State::kDone, card.RelayTasks()[0].state);

  const fs::path package = Clip("firmware.tar.gz", 150000);
  const fs::path digest = Clip("firmware.md5", 33);
  const std::u16string p = platform::Utf8ToUtf16(package.string());
  const std::u16string d = platform::Utf8ToUtf16(digest.string());
  EXPECT_EQ(RESULT_OK, Server_Update(kId, d.c_str(), p.c_str(), relay_address_.c_str(), 21,
                                     kRelayUser, kRelayPassword));
  // The card stores both files under fixed names, whatever they are called on the host:
  // firmware.tar.gz arrives as miravo_update.tar.gz, and the digest as the same name with .md5
  // added.
  EXPECT_EQ(testing::ReadFile(package),
            testing::ReadFile(CardRoot(card) / "misc" / "miravo_update.tar.gz"));
  EXPECT_EQ(testing::ReadFile(digest),
            testing::ReadFile(CardRoot(card) / "misc" / "miravo_update.tar.gz.md5"));
  // Neither call leaves its local task document behind.
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    EXPECT_NE(".xml", f.path().extension()) << f.path();
  }
}

}  // namespace
}  // namespace solvane::server
