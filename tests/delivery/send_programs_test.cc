// Deliveries to the virtual card and its real FTP service: the command sequence, the files the
// card verifies and plays, the space check, resumed and failing uploads, cancellation, and the
// handles a host holds.
#include "solvane/delivery/send_programs.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/image_prep.h"
#include "solvane/delivery/send_job.h"
#include "solvane/protocol/card_session.h"
#include "solvane/protocol/client_peer.h"
#include "solvane/sdk/ftp_account.h"
#include "solvane/sdk/settings.h"
#include "tests/delivery/delivery_fixture.h"
#include "tests/delivery/os_file_size_limit.h"
#include "tests/ftp/ftp_fake_server.h"
#include "tools/cardsim/card.h"

namespace solvane::delivery {
namespace {

using cardsim::Behaviour;
using testing_support::CardConfigAt;
using testing_support::Count;
using testing_support::DeliveryTest;
using testing_support::ReadFile;
using Commands = std::vector<std::string>;

// Command sequences as "group/code", in the order the card receives them. A delivery runs
// kPreparation, kSpaceCheck, the uploads, then kPlay. If it fails or is cancelled during the
// uploads or the play exchange, kRestart comes last. Uploads go by FTP and leave no entry among
// these commands.
const Commands kPreparation = {"3/10", "7/1", "3/16", "7/2"};
// The 7/1 and 7/2 around an exchange belong to its session. Tests that open the session themselves
// expect the inner commands alone.
const Commands kSpaceCheck = {"7/1", "4/33", "11/6", "128/3", "7/2"};
const Commands kPlay = {"7/1", "4/37", "128/1", "128/2", "11/6", "7/2"};
const Commands kRestart = {"7/1", "128/4", "11/6", "7/2"};

// Strings the sequences together in the given order, for comparison with the card's whole record.
Commands Join(std::initializer_list<Commands> parts) {
  Commands all;
  for (const Commands& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(DeliveryTest, DeliversFilesTheCardVerifiesAndPlays) {
  StartCard("127.0.9.1");
  KZ_Playlist* playlist = VideoPlaylist(Clip("clip.mp4", 200000));
  int32_t result = -1;
  // Preparation, the space check and a first FTP login happen inside this call, so their failures
  // give a null job and a code in `result`. Uploading and playing belong to the job, whose outcome
  // WaitForEnd fetches.
  Net_SendJob* job = Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result);
  ASSERT_NE(nullptr, job);
  EXPECT_EQ(RESULT_OK, result);
  EXPECT_EQ(RESULT_OK, WaitForEnd(job));

  // No storage switch appears, because the card already uses "sd", the storage that number 1
  // selects.
  EXPECT_EQ(Join({kPreparation, kSpaceCheck, kPlay}), card().Commands());
  EXPECT_NE(std::string::npos, card().PlayStatus().find("\"state\":\"playing\""))
      << card().PlayStatus();
  // The space query names the storage, zero-padded to 10 bytes.
  EXPECT_EQ((cardsim::Bytes{'s', 'd', 0, 0, 0, 0, 0, 0, 0, 0}), PayloadOf(4, 33));
  // Every delivered file equals the local one, byte for byte, at the path the list names.
  const std::filesystem::path lists = card_storage("sd") / "lists";
  ASSERT_EQ(1u, Count(lists));
  const std::filesystem::path list = std::filesystem::directory_iterator(lists)->path();
  // The payload of 128/1 is the list's path on the card in a field of 128 bytes. The string
  // comparison below stops at the first zero, and the check after it covers the padding up to the
  // last byte.
  const cardsim::Bytes play_path = PayloadOf(128, 1);
  ASSERT_EQ(128u, play_path.size());
  const std::string expected_path = "/lists/" + list.filename().string();
  EXPECT_EQ(expected_path, std::string(reinterpret_cast<const char*>(play_path.data())));
  EXPECT_TRUE(std::all_of(play_path.begin() + static_cast<std::ptrdiff_t>(expected_path.size()),
                          play_path.end(), [](uint8_t b) { return b == 0; }));
  // The list keeps its name on the way, so the local copy is found under the remote file name.
  EXPECT_EQ(ReadFile(work_dir() / list.filename()), ReadFile(list));
  const std::string program = ReadFile(OnlyFile(card_storage("sd") / "programs" / "program_0"));
  // The type comes from the card's configuration, which shows that the document was written after
  // the card had been asked for it.
  EXPECT_NE(std::string::npos, program.find("DeviceType=\"0x0358\"")) << program;
  EXPECT_EQ(ReadFile(work_dir() / "clip.mp4"), ReadFile(OnlyFile(card_storage("sd") / "share")));
  // The program's directory is created once, not once for each file.
  EXPECT_EQ(1, Count(card().FtpCommands(), "MKD /sd/miravoqt/programs/program_0"));
}

// The card starts on "flash" while the call asks for storage 3, which is "emmc". The switch
// therefore comes between preparation and the space check, and the files must land on the new
// storage.
TEST_F(DeliveryTest, SwitchesTheStorageOnlyWhenItDiffers) {
  StartCard("127.0.9.2", "flash");
  KZ_Playlist* playlist = VideoPlaylist(Clip("clip.mp4", 5000));
  int32_t result = -1;
  Net_SendJob* job = Net_SendPrograms(ip(), 3, playlist, work_dir_u16().c_str(), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_OK, WaitForEnd(job));
  // No 7/2 follows 3/18; the space check opens its own exchange with a new 7/1.
  EXPECT_EQ(Join({kPreparation, {"7/1", "3/18"}, kSpaceCheck, kPlay}), card().Commands());
  EXPECT_EQ(cardsim::Bytes{3}, PayloadOf(3, 18));
  EXPECT_EQ(1u, Count(card_storage("emmc") / "lists"));
  // Nothing may be left on the storage that was current before the switch.
  EXPECT_EQ(0u, Count(card_storage("flash") / "lists"));
}

// The space check on a logged-in connection, for file totals against what the card reports.
TEST_F(DeliveryTest, SpaceCheckStopsPlaybackAndMakesRoom) {
  constexpr uint64_t MB = 1 << 20;
  // The total must be below the capacity: 8 of 8 MB is refused after one query, with playback
  // still running, while one byte less passes. For 3 MB with 2 MB free, a clean-up that frees 2 MB
  // leaves 4 MB, and the second 4/33 sees enough. With nothing freed, 2 MB is still too little, so
  // 128/49 and 3/24 follow and the check succeeds. A refused clean-up returns the card's code
  // after 128/4 has set the card playing again.
  const struct {
    const char* what;
    uint64_t capacity, free_space, cleanup, total;
    // A default Behaviour has the action kHandle, which the loop takes as "no script".
    Behaviour refuse_cleanup;
    int32_t result;
    Commands commands;
  } cases[] = {
      {"exactly the capacity", 8 * MB, 8 * MB, 0, 8 * MB, {}, RESULT_STORAGE_FULL, {"4/33"}},
      {"just below the capacity, free enough",
       8 * MB,
       8 * MB,
       0,
       8 * MB - 1,
       {},
       RESULT_OK,
       {"4/33", "11/6", "128/3"}},
      {"3 of 8 with 2 free, clean-up frees 2",
       8 * MB,
       2 * MB,
       2 * MB,
       3 * MB,
       {},
       RESULT_OK,
       {"4/33", "11/6", "128/3", "3/29", "4/33"}},
      {"clean-up not enough",
       8 * MB,
       2 * MB,
       0,
       3 * MB,
       {},
       RESULT_OK,
       {"4/33", "11/6", "128/3", "3/29", "4/33", "128/49", "3/24"}},
      {"clean-up refused",
       8 * MB,
       2 * MB,
       0,
       3 * MB,
       Behaviour::Refuse(0x41),
       0x41,
       {"4/33", "11/6", "128/3", "3/29", "128/4", "11/6"}},
  };
  StartCard("127.0.9.3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the whole storage list, so space freed in one case does not carry over to the next.
    card().Mutate([&](cardsim::CardState& s) {
      s.storages = {{"sd", c.capacity, c.free_space, c.cleanup}};
    });
    card().ClearScripts();
    if (c.refuse_cleanup.action != Behaviour::Action::kHandle) {
      card().Script(3, 29, c.refuse_cleanup);
    }
    // A new peer for each case gives each one its own session.
    protocol::CClientPeer peer;
    platform::Ipv4 address = *platform::ParseIpv4(ip());
    ASSERT_EQ(RESULT_OK, protocol::OpenCardSession(peer, address));
    // Drops the commands of opening the session, so the comparison holds only what
    // CheckStorageSpace sent.
    card().ClearRequests();
    EXPECT_EQ(c.result, CheckStorageSpace(peer, "sd", c.total));
    EXPECT_EQ(c.commands, card().Commands());
  }
}

TEST_F(DeliveryTest, StorageFullStartsNoJob) {
  StartCard("127.0.9.4");
  // The clip alone, at 8,192 bytes, exceeds the capacity of 4,096.
  card().Mutate([](cardsim::CardState& s) { s.storages = {{"sd", 4096, 4096, 0}}; });
  KZ_Playlist* playlist = VideoPlaylist(Clip("clip.mp4", 8192));
  int32_t result = -1;
  EXPECT_EQ(nullptr, Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result));
  EXPECT_EQ(RESULT_STORAGE_FULL, result);
  // The card is refused on its first space report, before 128/3, so playback was not stopped and
  // no kRestart is needed.
  EXPECT_EQ(Join({kPreparation, {"7/1", "4/33", "7/2"}}), card().Commands());
  EXPECT_TRUE(card().FtpCommands().empty());
}

// Uploads that lose their data connection: each attempt resumes with SIZE and APPE, and the
// third failure gives up and has the card play again.
TEST_F(DeliveryTest, ResumesFailedUploadsForThreeAttempts) {
  // One or two drops still leave an attempt that completes. Three use up the attempts, so the job
  // ends with kRestart in place of kPlay.
  const struct {
    int drops;
    int32_t result;
    Commands after_upload;
  } cases[] = {
      {1, RESULT_OK, kPlay}, {2, RESULT_OK, kPlay}, {3, RESULT_TRANSFER_INCOMPLETE, kRestart}};
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drops);
    cardsim::CardConfig config = CardConfigAt("127.0.9." + std::to_string(n++));
    // The clip of 300,000 bytes is far larger than these 65,536, so the drops hit its upload.
    config.ftp_drop_after = 64 * 1024;
    config.ftp_drops = c.drops;
    StartCard(config);
    const std::filesystem::path clip = Clip("clip.mp4", 300000);
    KZ_Playlist* playlist = VideoPlaylist(clip);
    int32_t result = -1;
    Net_SendJob* job = Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result);
    ASSERT_NE(nullptr, job) << result;
    EXPECT_EQ(c.result, WaitForEnd(job));
    EXPECT_EQ(Join({kPreparation, kSpaceCheck, c.after_upload}), card().Commands());
    const std::string remote = ClipDigest(clip) + ".mp4";  // after CWD /sd/miravoqt/share/
    const Commands ftp = card().FtpCommands();
    // Each attempt asks the size before it resumes; the one that finishes confirms it.
    const int attempts = std::min(c.drops + 1, 3);
    // The expected SIZE counts are 3, 4 and 3 for one, two and three drops. A given-up upload has
    // no closing check.
    EXPECT_EQ(attempts + (c.result == RESULT_OK ? 1 : 0), Count(ftp, "SIZE " + remote));
    EXPECT_EQ(attempts, Count(ftp, "APPE " + remote));
    // Even the first attempt uses APPE, so a fresh upload and a resumed one take the same route.
    EXPECT_EQ(0, Count(ftp, "STOR " + remote));
    if (c.result == RESULT_OK) {
      EXPECT_EQ(ReadFile(clip),
                ReadFile(card_storage("sd") / "share" / (ClipDigest(clip) + ".mp4")));
    }
    StopCard();
  }
}

// Playback was stopped for the delivery: a play exchange that fails at any of its steps, or a
// list the card refuses, leaves the card playing again, not dark.
TEST_F(DeliveryTest, AFailedPlayExchangeHasTheCardPlayAgain) {
  // A closed connection ends the exchange without 7/2, since no session is left to close. A
  // refusal keeps the session, so 7/2 follows and the card's code 48 becomes the job's result.
  const struct {
    uint8_t group, code;
    Behaviour behaviour;
    int32_t result;
    Commands tail;
  } cases[] = {
      {4, 37, Behaviour::Close(), RESULT_NO_REPLY, {"7/1", "4/37"}},
      {128, 2, Behaviour::Close(), RESULT_NO_REPLY, {"7/1", "4/37", "128/1", "128/2"}},
      {128, 1, Behaviour::Refuse(48), 48, {"7/1", "4/37", "128/1", "7/2"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.code));
    StartCard("127.0.9." + std::to_string(60 + n++));
    Behaviour once = c.behaviour;
    // The fault strikes once; the commands that come after it, kRestart among them, are handled
    // normally.
    once.times = 1;
    card().Script(c.group, c.code, once);
    int32_t result = -1;
    Net_SendJob* job = Net_SendPrograms(ip(), 1, VideoPlaylist(Clip("clip.mp4", 5000)),
                                        work_dir_u16().c_str(), &result);
    ASSERT_NE(nullptr, job) << result;
    EXPECT_EQ(c.result, WaitForEnd(job));
    // kRestart opens an exchange of its own, so it works even where the play exchange lost its
    // connection.
    EXPECT_EQ(Join({kPreparation, kSpaceCheck, c.tail, kRestart}), card().Commands());
    StopCard();
  }
}

TEST_F(DeliveryTest, CancelStopsTheUploadAndTheCardPlaysAgain) {
  cardsim::CardConfig config = CardConfigAt("127.0.9.5");
  // Slows the card's reading, so that the 4 MiB clip is still on its way when the cancel arrives.
  config.ftp_read_limit = 64 * 1024;
  StartCard(config);
  const std::filesystem::path clip = Clip("clip.mp4", 4 << 20);
  KZ_Playlist* playlist = VideoPlaylist(clip);
  int32_t result = -1;
  Net_SendJob* job = Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result);
  ASSERT_NE(nullptr, job) << result;
  // Without this wait the cancel could come before the first byte, and there would be no partial
  // remote file to measure.
  ASSERT_TRUE(WaitForFileProgress(job));
  EXPECT_EQ(RESULT_OK, Net_CancelSend(job));
  EXPECT_EQ(RESULT_CANCELLED, WaitForEnd(job));
  // The cancelled job skips kPlay but still restarts playback, which the space check had stopped.
  EXPECT_EQ(Join({kPreparation, kSpaceCheck, kRestart}), card().Commands());
  // The upload stopped part of the way.
  const auto remote = card_storage("sd") / "share" / (ClipDigest(clip) + ".mp4");
  EXPECT_LT(std::filesystem::file_size(remote), std::filesystem::file_size(clip));
  // WaitForEnd has fetched the final result, and with that the job is forgotten. Later calls with
  // its handle give RESULT_NO_SUCH_TASK and leave the outputs at 1234.
  int32_t overall = 1234, file = 1234;
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Net_GetSendProcess(job, &overall, &file));
  EXPECT_EQ(1234, overall);
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Net_CancelSend(job));
}

// A cancel used to wait for a send the card had stopped reading: Net_CancelSend returned 0
// while the job went on for as long as the card kept the data connection.
TEST_F(DeliveryTest, CancelInterruptsAStalledUploadAtOnce) {
  cardsim::CardConfig config = CardConfigAt("127.0.9.21");
  // Turns off the card's own FTP service, so the fake server can listen at the same address and
  // port.
  config.ftp = false;
  StartCard(config);
  // The card's FTP service takes the clip's data connection and never reads it.
  testing::FakeFtpServer ftp(ip(), kCardFtpPort);
  // Only the clip stalls; other files are received and acknowledged as usual.
  ftp.On("APPE", [&](const std::string& name) {
    return name.ends_with(".mp4") ? ftp.StallData(20000) : ftp.ReceiveData("226 stored\r\n");
  });
  // 32 MiB is more than the socket buffers are expected to take, so the sender ends up blocked in
  // the middle of the clip.
  const std::filesystem::path clip = Clip("clip.mp4", 32 << 20);
  int32_t result = -1;
  Net_SendJob* job =
      Net_SendPrograms(ip(), 1, VideoPlaylist(clip), work_dir_u16().c_str(), &result);
  ASSERT_NE(nullptr, job) << result;
  // Progress counts bytes handed to the socket, so it rises although the server reads none of
  // them.
  ASSERT_TRUE(WaitForFileProgress(job));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the socket buffers fill
  // The clock starts right before the cancel, so the bound below covers the interrupted send and
  // the restart, not the setup.
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(RESULT_OK, Net_CancelSend(job));
  EXPECT_EQ(RESULT_CANCELLED, WaitForEnd(job));
  // Within a second, plus the restart exchange with the card.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(3));
  EXPECT_EQ(Join({kPreparation, kSpaceCheck, kRestart}), card().Commands());
}

// Joining leaves the job's result in place: the handle still answers afterwards, until its result
// has been fetched.
TEST_F(DeliveryTest, UnloadingCancelsAndJoinsRunningJobs) {
  cardsim::CardConfig config = CardConfigAt("127.0.9.6");
  config.ftp_read_limit = 32 * 1024;
  StartCard(config);
  int32_t result = -1;
  Net_SendJob* job = Net_SendPrograms(ip(), 1, VideoPlaylist(Clip("clip.mp4", 1 << 20)),
                                      work_dir_u16().c_str(), &result);
  ASSERT_NE(nullptr, job) << result;
  // Returns only once the worker has ended, so the query below needs no waiting loop.
  CancelAndJoinAll();
  int32_t final_result = -1;
  ASSERT_EQ(RESULT_OK, Net_GetSendResult(job, &final_result));
  EXPECT_EQ(RESULT_CANCELLED, final_result);
}

TEST_F(DeliveryTest, FtpLoginFailureAfterPlaybackStopped) {
  // The card asks for an account that the host has not set yet, so the first send must fail at the
  // FTP login.
  cardsim::CardConfig config = CardConfigAt("127.0.9.7");
  config.ftp_user = "card-user";
  config.ftp_password = "card-secret";
  StartCard(config);
  KZ_Playlist* playlist = VideoPlaylist(Clip("clip.mp4", 1000));
  int32_t result = -1;
  EXPECT_EQ(nullptr, Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result));
  EXPECT_EQ(RESULT_FTP_LOGIN_FAILED, result);
  // The login is tried after the space check. Its failure ends the call with neither kPlay nor
  // kRestart on record.
  EXPECT_EQ(Join({kPreparation, kSpaceCheck}), card().Commands());

  // The host's account setting reaches both the check and the worker.
  ASSERT_EQ(RESULT_OK, Sdk_SetFtpAccount("card-user", "card-secret"));
  card().ClearRequests();
  // The same playlist handle is sent again, so a failed send must leave the playlist usable.
  Net_SendJob* job = Net_SendPrograms(ip(), 1, playlist, work_dir_u16().c_str(), &result);
  ASSERT_NE(nullptr, job) << result;
  EXPECT_EQ(RESULT_OK, WaitForEnd(job));
}

TEST_F(DeliveryTest, RefusesBadArgumentsBeforeAnyTraffic) {
  StartCard("127.0.9.8");
  KZ_Playlist* playlist = VideoPlaylist(Clip("clip.mp4", 1000));
  const std::u16string dir = work_dir_u16();
  int32_t result = -1;
  // Each case spoils one argument and keeps the others valid, so the refusal can be traced to that
  // argument. The handle never issued points at an int32_t, which means handles have to be looked
  // up before they are followed.
  const struct {
    const char* what;
    const char* ip;
    uint32_t storage;
    KZ_Playlist* playlist;
    const char16_t* dir;
  } cases[] = {
      {"storage 4", ip(), 4, playlist, dir.c_str()},
      {"null address", nullptr, 1, playlist, dir.c_str()},
      {"address of 16 characters", "127.000.009.0008", 1, playlist, dir.c_str()},
      {"address not IPv4", "card.local", 1, playlist, dir.c_str()},
      {"null playlist", ip(), 1, nullptr, dir.c_str()},
      {"a handle never issued", ip(), 1, reinterpret_cast<KZ_Playlist*>(&result), dir.c_str()},
      {"null directory", ip(), 1, playlist, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, so a code left by the previous one cannot pass for a new one.
    result = -1;
    EXPECT_EQ(nullptr, Net_SendPrograms(c.ip, c.storage, c.playlist, c.dir, &result));
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, result);
  }
  // Without a place for the code, the null job is the only sign of the refusal.
  EXPECT_EQ(nullptr, Net_SendPrograms(ip(), 1, playlist, dir.c_str(), nullptr));
  EXPECT_TRUE(card().Commands().empty());

  // A file name the upload queue refuses (a line break would end the FTP command) stops the
  // send before the card is stopped or anything is uploaded.
  KZ_Playlist* bad = VideoPlaylist(Clip("clip.mp\n4", 1000));
  EXPECT_EQ(nullptr, Net_SendPrograms(ip(), 1, bad, dir.c_str(), &result));
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, result);
  // The upload queue is filled after preparation and before the space check, so playback goes on
  // when a name is refused.
  EXPECT_EQ(kPreparation, card().Commands());
  EXPECT_TRUE(card().FtpCommands().empty());
}

// A working directory too full to take a prepared picture used to give 272, as if the host had
// named a missing file.
TEST_F(DeliveryTest, WritePlaylistTellsMissingMediaFromLocalWriteFailures) {
  // A grey 4 x 4 picture in BMP, one of the formats a picture area takes.
  const std::vector<uint8_t> grey(4 * 4 * 3, 0x7f);
  const std::filesystem::path picture = work_dir() / "pic.bmp";
  std::ofstream(picture, std::ios::binary) << composition::EncodeBmp(grey.data(), 4, 4, 3);
  // Like VideoPlaylist, but with one picture area. Its picture is prepared into a new file in the
  // output directory, so this playlist can fail on a local write before its document is written.
  auto pic_playlist = [&](const std::filesystem::path& source) {
    KZ_Playlist* playlist = KZ_CreatePlaylist();
    KZ_Program* program = KZ_CreateProgram(64, 32);
    KZ_Area* area = KZ_CreatePicArea(0, 0, 64, 32, 0, 0, 0);
    const std::u16string path = platform::Utf8ToUtf16(source.string());
    KZ_PicAreaAddImageUnit(area, path.c_str(), 0, 5, 3);
    KZ_ProgramAddArea(program, area);
    KZ_PlaylistAddProgram(playlist, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
    playlists_.push_back(playlist);
    return playlist;
  };
  // A regular file with this name makes it impossible to create "a-file/sub" below.
  std::ofstream(work_dir() / "a-file", std::ios::binary) << "x";
  // Building the table already writes the clips it names, before any size limit applies.
  // RESULT_INVALID_ARGUMENT stands for media that the host named but that do not exist, and
  // RESULT_INTERNAL_ERROR for a local write that failed.
  const struct {
    const char* what;
    KZ_Playlist* playlist;
    std::filesystem::path dir;
    uint64_t file_size_limit;  // 0: none
    int32_t result;
  } cases[] = {
      {"a picture written", pic_playlist(picture), work_dir() / "out", 0, RESULT_OK},
      {"a missing picture", pic_playlist(work_dir() / "gone.bmp"), work_dir() / "out", 0,
       RESULT_INVALID_ARGUMENT},
      {"a missing clip", VideoPlaylist(work_dir() / "gone.mp4"), work_dir() / "out", 0,
       RESULT_INVALID_ARGUMENT},
      // The 64 x 32 BMP is larger than 1,000 bytes; its source is not.
      {"a full disk under a picture", pic_playlist(picture), work_dir() / "full", 1000,
       RESULT_INTERNAL_ERROR},
      {"a full disk under a playlist document", VideoPlaylist(Clip("clip.mp4", 100)),
       work_dir() / "full", 200, RESULT_INTERNAL_ERROR},
      {"a working directory that cannot be made", VideoPlaylist(Clip("clip.mp4", 100)),
       work_dir() / "a-file" / "sub", 0, RESULT_INTERNAL_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    composition::FileLists lists;
    std::vector<std::string> program_names;
    std::string list_file_name;
    // Optional, so that cases with a limit of 0 run without touching the process's limits.
    std::optional<testing_support::FileSizeLimit> limit;
    if (c.file_size_limit > 0) {
      limit.emplace(c.file_size_limit);
      // If the limit did not take hold, the write would succeed and the case would test nothing.
      ASSERT_TRUE(limit->applied());
    }
    EXPECT_EQ(c.result, WritePlaylist(c.playlist, std::nullopt, c.dir, &lists, &program_names,
                                      &list_file_name));
    // Lifts the limit right after the one call it is meant for, so later files can be written in
    // full.
    limit.reset();
    // The lists hold entries only on success, so a failed call leaves nothing to upload.
    EXPECT_EQ(c.result == RESULT_OK, lists.size() > 0);
  }
}

TEST_F(DeliveryTest, HandlesNeverIssuedOrForgottenAreLeftAlone) {
  // A made-up address: the calls must compare it with the jobs they know and not read through it.
  Net_SendJob* never = reinterpret_cast<Net_SendJob*>(0x5e000000);
  // Three different values show that a refused call writes to none of its outputs.
  int32_t overall = 77, file = 88, result = 99;
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Net_GetSendProcess(never, &overall, &file));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Net_CancelSend(never));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Net_GetSendResult(never, &result));
  EXPECT_EQ(RESULT_NO_SUCH_TASK, Net_GetSendProcess(nullptr, &overall, &file));
  EXPECT_EQ(77, overall);
  EXPECT_EQ(88, file);
  EXPECT_EQ(99, result);
}

TEST_F(DeliveryTest, JobsRunAtOnceToTwoCardsFromOneDirectory) {
  StartCard("127.0.9.9");
  // The fixture looks after one card only, so this one is started and stopped by the test itself.
  cardsim::Card second(CardConfigAt("127.0.9.20"));
  ASSERT_EQ(0, second.Start());
  // Both playlists are made before the threads start, because VideoPlaylist appends to a vector
  // that has no lock.
  KZ_Playlist* one = VideoPlaylist(Clip("one.mp4", 150000));
  KZ_Playlist* two = VideoPlaylist(Clip("two.mp4", 170000));
  Net_SendJob* jobs[2] = {};
  int32_t results[2] = {-1, -1};
  // Net_SendPrograms prepares the card on the calling thread, so two threads are needed for the
  // preparations to overlap as well as the jobs. Each thread writes its own slots, which are read
  // after the joins.
  std::thread a(
      [&] { jobs[0] = Net_SendPrograms(ip(), 1, one, work_dir_u16().c_str(), &results[0]); });
  std::thread b([&] {
    jobs[1] = Net_SendPrograms("127.0.9.20", 1, two, work_dir_u16().c_str(), &results[1]);
  });
  a.join();
  b.join();
  ASSERT_NE(nullptr, jobs[0]) << results[0];
  ASSERT_NE(nullptr, jobs[1]) << results[1];
  EXPECT_NE(jobs[0], jobs[1]);
  EXPECT_EQ(RESULT_OK, WaitForEnd(jobs[0]));
  EXPECT_EQ(RESULT_OK, WaitForEnd(jobs[1]));
  // Each card must hold exactly its own clip; a mix-up in the shared working directory would show
  // as a second file or wrong bytes.
  EXPECT_EQ(ReadFile(work_dir() / "one.mp4"), ReadFile(OnlyFile(card_storage("sd") / "share")));
  EXPECT_EQ(ReadFile(work_dir() / "two.mp4"),
            ReadFile(OnlyFile(std::filesystem::path(second.ftp_root()) / "sd/miravoqt/share")));
  EXPECT_NE(std::string::npos, second.PlayStatus().find("\"state\":\"playing\""));
  // Both jobs have ended by now, so no upload loses its card.
  second.Stop();
}

}  // namespace
}  // namespace solvane::delivery
