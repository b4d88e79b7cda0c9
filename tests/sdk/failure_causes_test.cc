// The last error as a host sees it after real failures: each cause is set where the failure is
// known, names what failed, stays with its thread and never holds the FTP password.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/composition/converter_binding.h"
#include "solvane/delivery/send_job.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/platform/code_page.h"
#include "solvane/platform/process.h"
#include "solvane/sdk/settings.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/card.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Nothing listens here: a connection is refused at once.
constexpr const char* kNobody = "127.0.19.250";

// Sdk_GetLastError returns the full length even when it cuts the text, so a result below the
// buffer size proves that the text is complete. It reads the calling thread's error and must run
// on the thread that failed.
std::string LastErrorText() {
  char text[1024];
  const int32_t n = Sdk_GetLastError(text, sizeof text);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int32_t>(sizeof text));
  return text;
}

// The exports take paths as UTF-16, while the tests build them as filesystem paths.
std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

// Gives each test a temporary directory for its work files and logs, and a simulated card once
// StartCard is called. Tests set card_address_ themselves before using SendOneUnit, which sends to
// that address.
class FailureCauses : public ::testing::Test {
 protected:
  void SetUp() override {
    delivery::SetStorageSwitchWaitMillis(300);
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // afterwards it holds the name of the new directory.
    std::string pattern = (fs::temp_directory_path() / "solvane-causes-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
    fs::create_directories(dir_ / "work");
    // Only the log directory changes; the other settings stay as they were. Logs land in the
    // directory that TearDown removes.
    sdk::Settings settings = sdk::CurrentSettings();
    settings.log_dir = dir_;
    sdk::InstallSettings(settings);
  }
  void TearDown() override {
    // Send workers are joined first because they may still be talking to the card or reading files
    // from dir_. Only then can the card stop and the directory go.
    delivery::CancelAndJoinAll();
    if (card_) card_->Stop();
    card_.reset();
    // The overload taking an error code keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    // Covers a test that left early with tracing still switched on.
    unsetenv("SOLVANE_TRACE");
  }

  // Starts a card with FTP and four storages. "work_path_at" is set to "sd", the same storage that
  // card_storage() looks into, so the two must change together. A failed ASSERT here leaves only
  // this helper, not the test that called it. Calling it again needs the earlier card stopped
  // first, as the password test does, because both would use the same address.
  void StartCard(const std::string& address) {
    cardsim::CardConfig config;
    config.address = address;
    config.udp = false;
    config.restart_ms = 100;
    config.ftp = true;
    config.state.controller_type = 0x0358;
    config.state.keys["work_path_at"] = std::string("sd");
    for (const char* name : {"flash", "sd", "usb1", "emmc"}) {
      config.state.storages.push_back({name, 256u << 20, 128u << 20, 0});
    }
    card_ = std::make_unique<cardsim::Card>(config);
    ASSERT_EQ(0, card_->Start()) << "the card at " << address << " could not start";
  }
  // Needs a card from StartCard, since it asks card_ for its FTP root. Tests create directories
  // below it to block an upload.
  fs::path card_storage() const { return fs::path(card_->ftp_root()) / "sd" / "miravoqt"; }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is handed out.
  fs::path File(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / "work" / name, std::ios::binary) << bytes;
    return dir_ / "work" / name;
  }

  // Wraps one area in a 64 by 32 program and that program in a playlist. Callers keep only the
  // playlist and later release it with KZ_DestroyPlaylist.
  KZ_Playlist* Playlist(KZ_Area* area) {
    KZ_Playlist* playlist = KZ_CreatePlaylist();
    KZ_Program* program = KZ_CreateProgram(64, 32);
    KZ_ProgramAddArea(program, area);
    KZ_PlaylistAddProgram(playlist, program, 0, 10, nullptr, nullptr, nullptr, nullptr, 0x7F);
    return playlist;
  }

  // Sends one picture area of one unit showing `file` (a text unit when `text`) and expects a
  // refusal before any job starts.
  int32_t SendOneUnit(bool text, const fs::path& file) {
    KZ_Area* area = KZ_CreatePicArea(0, 0, 64, 32, 0, 1, 0);
    if (text) {
      KZ_PicAreaAddRtfUnit(area, Wide(file).c_str(), 0, 1, 5);
    } else {
      KZ_PicAreaAddImageUnit(area, Wide(file).c_str(), 0, 1, 5);
    }
    KZ_Playlist* playlist = Playlist(area);
    // Starts at -1 so that a send which returned null without writing a result would show up in
    // the caller's comparison.
    int32_t result = -1;
    const std::u16string work = Wide(dir_ / "work");
    EXPECT_EQ(nullptr, Net_SendPrograms(card_address_.c_str(), 1, playlist, work.c_str(), &result));
    KZ_DestroyPlaylist(playlist);
    return result;
  }

  fs::path dir_;
  std::string card_address_;
  std::unique_ptr<cardsim::Card> card_;
};

// The threads only collect values, and the comparisons run after both joins, when the strings can
// be read without a race. Each thread fetches its text itself because the last error is kept per
// thread. The two causes differ in kind: 300 exceeds the 255 an IPv4 part can hold, so that
// address fails as text, while kNobody is well formed and fails at the connection.
TEST_F(FailureCauses, EachThreadReadsTheCauseOfItsOwnFailure) {
  std::string bad_address, refused;
  int32_t bad_result = 0, refused_result = 0;
  std::thread a([&] {
    uint8_t volume = 0;
    bad_result = Net_GetVolume("300.1.2.3", &volume);
    bad_address = LastErrorText();
  });
  std::thread b([&] {
    uint8_t volume = 0;
    refused_result = Net_GetVolume(kNobody, &volume);
    refused = LastErrorText();
  });
  a.join();
  b.join();
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, bad_result);
  EXPECT_EQ("the card address \"300.1.2.3\" is not dotted IPv4", bad_address);
  EXPECT_EQ(RESULT_NO_CONNECTION, refused_result);
  EXPECT_EQ("cannot connect to 127.0.19.250:5005: Connection refused", refused);
  EXPECT_EQ("", LastErrorText()) << "this thread failed nothing";
}

TEST_F(FailureCauses, ARefusedKeyIsNamedAndASuccessLeavesTheCause) {
  card_address_ = "127.0.19.2";
  StartCard(card_address_);
  // The login still works and only 3/16 is refused, so the failure belongs to a key and not to the
  // session.
  card_->Script(3, 16, cardsim::Behaviour::Refuse(3));
  uint8_t mode = 0;
  char server[128];
  uint16_t port = 0;
  const int32_t r = Net_GetModeinfo(card_address_.c_str(), &mode, server, &port);
  // The card's reason is itself the result code. The value 3 has no name of its own, so it gets
  // the general name and a text that carries the number.
  EXPECT_EQ(3, r);
  EXPECT_STREQ("RESULT_CARD_REASON", Sdk_GetResultName(r));
  EXPECT_STREQ("the card refused: reason 3", Sdk_GetResultText(r));
  const std::string cause = LastErrorText();
  EXPECT_THAT(cause, HasSubstr("127.0.19.2:5005 refused the key \""));
  EXPECT_THAT(cause, HasSubstr("reason 3"));

  // A later success must leave the earlier cause readable, so the text is compared with the copy
  // taken before this call.
  ASSERT_EQ(RESULT_OK, Net_StopPlay(card_address_.c_str()));
  EXPECT_EQ(cause, LastErrorText());
}

TEST_F(FailureCauses, ACardThatDoesNotAnswerIsNamedWithTheCommandAndTheWait) {
  card_address_ = "127.0.19.8";
  StartCard(card_address_);
  // The card accepts the connection but stays silent to the login. This separates a missing reply
  // from the refused connection that kNobody gives.
  card_->Script(7, 1, cardsim::Behaviour::Silent());
  EXPECT_EQ(RESULT_NO_REPLY, Net_StopPlay(card_address_.c_str()));
  EXPECT_EQ("no reply from 127.0.19.8:5005 to 7/1 log in within 5 s", LastErrorText());
}

TEST_F(FailureCauses, AScreenSizeOutsideTheModelSaysWhichLimit) {
  card_address_ = "127.0.19.3";
  StartCard(card_address_);
  // Only the width is at fault: 5000 lies outside 64 to 2048. The controller type in the expected
  // text is the one StartCard configured.
  EXPECT_EQ(RESULT_BAD_SCREEN_SIZE, Net_SetScreenSize(card_address_.c_str(), 5000, 64));
  EXPECT_EQ("width must be 64 to 2048, not 5000 for controller type 0x0358", LastErrorText());
}

TEST_F(FailureCauses, AMissingPictureNamesItsPathAndTheSystemsText) {
  card_address_ = "127.0.19.4";
  StartCard(card_address_);
  // This path is never created, so the cause must carry both the full path and the system's own
  // wording for a missing file.
  const fs::path gone = dir_ / "work" / "gone.png";
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, SendOneUnit(false, gone));
  EXPECT_EQ("image " + gone.string() + ": cannot read it: No such file or directory",
            LastErrorText());
}

TEST_F(FailureCauses, ATextUnitWithoutTheRendererSaysTheLibraryIsNotLoaded) {
  // Neither name is a library that exists, so text conversion stays unavailable unless a working
  // renderer was bound earlier in the process. That earlier binding survives this call, hence the
  // skip.
  composition::BindConverters({"libsolvane-test-no-tessel.so", "libsolvane-test-no-chronel.so"});
  if (composition::Converters().CanConvertText()) GTEST_SKIP() << "bound earlier in this process";
  card_address_ = "127.0.19.5";
  StartCard(card_address_);
  // The document really exists, so the missing renderer is the only thing that can fail. The
  // expected cause names libtessel.so, not the test name passed to BindConverters.
  const fs::path notice = File("notice.rtf", "{\\rtf1 hello}");
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, SendOneUnit(true, notice));
  EXPECT_EQ("text " + notice.string() + ": libtessel.so is not loaded", LastErrorText());
}

// A text document that was not there used to convert to no pages: the send went on with an
// empty area and reported success.
TEST_F(FailureCauses, AMissingTextDocumentNamesItsPath) {
  // The opposite precondition to the test before: the renderer must load, from the lib directory
  // beside the executable's own. Without it the send would fail for the missing library and never
  // get to the missing document.
  const fs::path tessel = platform::ExecutableDir().parent_path() / "lib" / "libtessel.so";
  composition::BindConverters({tessel.string(), "libsolvane-test-no-chronel.so"});
  if (!composition::Converters().CanConvertText()) GTEST_SKIP() << "bound earlier in this process";
  card_address_ = "127.0.19.9";
  StartCard(card_address_);
  const fs::path gone = dir_ / "work" / "gone.rtf";
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, SendOneUnit(true, gone));
  EXPECT_EQ("text " + gone.string() + ": cannot read it: No such file or directory",
            LastErrorText());
}

TEST_F(FailureCauses, AnUploadTheServerRefusesGivesItsReplyAndNeverThePassword) {
  card_address_ = "127.0.19.6";
  StartCard(card_address_);
  const std::string password = "s3cret-Pa55";
  ASSERT_EQ(RESULT_OK, Sdk_SetFtpAccount("miravo_guest", password.c_str()));
  card_->Stop();
  card_.reset();
  StartCard(card_address_);  // its FTP service takes the account now in force
  const fs::path package = File("fw.pkg", "package");
  const fs::path digest = File("fw.md5", "digest");
  // A directory where the package goes: the server refuses to store a file over it.
  fs::create_directories(card_storage() / "misc" / "fw.pkg");

  // Tracing and the capture enclose just this one update, so the trace holds its whole exchange,
  // card login and FTP login included.
  setenv("SOLVANE_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  const int32_t r = Net_Update(card_address_.c_str(), Wide(package).c_str(), Wide(digest).c_str());
  const std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("SOLVANE_TRACE");
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, r);
  const std::string cause = LastErrorText();
  // The open quote followed by 5 accepts any permanent FTP refusal (5xx) without depending on the
  // server's exact code or wording.
  EXPECT_THAT(cause, HasSubstr("the FTP server 127.0.19.6:21 answered STOR fw.pkg with \"5"));
  // Looking for PASS as well as the password catches the raw FTP command line even if its argument
  // were masked.
  for (const std::string& text : {cause, trace}) {
    EXPECT_THAT(text, Not(HasSubstr(password)));
    EXPECT_THAT(text, Not(HasSubstr("PASS")));
  }
  // The password step must still be visible in the trace, described in words in place of the
  // command.
  EXPECT_THAT(trace, HasSubstr("ftp -> the password"));
  // 164 bytes is the login payload: 128 for the user, 16 for the challenge and 20 for the digest.
  EXPECT_THAT(trace, HasSubstr("solvane: -> 127.0.19.6:5005 7/1 log in, 164 bytes"));
  EXPECT_THAT(trace, HasSubstr("solvane: <- 127.0.19.6:5005 7/1 log in: acknowledged"));
  EXPECT_THAT(trace, Not(HasSubstr("before send")));

  // A wrong password (pyftpdlib answers it only after its 3 s penalty, past our wait): the
  // cause names the step, never the text.
  ASSERT_EQ(RESULT_OK, Sdk_SetFtpAccount("miravo_guest", "not-the-s3cret"));
  // With the blocking directory gone, storing the package can no longer be what fails. The card
  // was not restarted after the account changed, so its FTP service still expects the earlier
  // password.
  fs::remove_all(card_storage() / "misc" / "fw.pkg");
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE,
            Net_Update(card_address_.c_str(), Wide(package).c_str(), Wide(digest).c_str()));
  const std::string login = LastErrorText();
  EXPECT_THAT(login, HasSubstr("the FTP server 127.0.19.6:21"));
  EXPECT_THAT(login, HasSubstr("the password"));
  EXPECT_THAT(login, Not(HasSubstr("not-the-s3cret")));
  // The account applies to the whole process, so the defaults of a fresh Settings are put back for
  // later tests. The temporaries live until the call has returned, which keeps both c_str()
  // pointers valid.
  Sdk_SetFtpAccount(sdk::Settings().ftp_user.c_str(), sdk::Settings().ftp_password.c_str());
}

TEST_F(FailureCauses, ASendJobKeepsItsCauseUntilItsResultIsRead) {
  card_address_ = "127.0.19.7";
  StartCard(card_address_);
  const std::string clip_bytes(40000, 'v');
  const fs::path clip = File("clip.mp4", clip_bytes);
  // The clip is stored on the card under the MD5 of its content, not under its own name, so the
  // test needs the digest to block the right path and to recognise it in the cause.
  const std::string digest = util::ToHex(
      util::Md5Of({reinterpret_cast<const uint8_t*>(clip_bytes.data()), clip_bytes.size()}));
  // The clip's place on the card is taken by a directory: every attempt is refused.
  fs::create_directories(card_storage() / "share" / (digest + ".mp4"));
  KZ_Area* area = KZ_CreateVideoArea(0, 0, 64, 32, 0);
  KZ_VideoAreaAddUnit(area, Wide(clip).c_str(), 0, 50);
  KZ_Playlist* playlist = Playlist(area);

  uint8_t volume = 0;
  // Puts a known error in place first, so the check after the send can tell an untouched last
  // error from an empty one.
  ASSERT_EQ(RESULT_NO_CONNECTION, Net_GetVolume(kNobody, &volume));
  const std::string before = LastErrorText();
  int32_t result = -1;
  const std::u16string work = Wide(dir_ / "work");
  Net_SendJob* job = Net_SendPrograms(card_address_.c_str(), 1, playlist, work.c_str(), &result);
  ASSERT_NE(nullptr, job) << LastErrorText();
  EXPECT_EQ(before, LastErrorText()) << "a send that started is no failure";

  int32_t final_result = RESULT_PENDING;
  // At most 6000 waits of 10 ms, about a minute. The return value says whether a final result
  // could be read, and final_result says how the job ended, so a failed send also leaves the loop
  // through RESULT_OK.
  for (int i = 0; i < 6000; ++i) {  // a bounded wait for the worker, not a measurement
    if (Net_GetSendResult(job, &final_result) == RESULT_OK) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(RESULT_TRANSFER_INCOMPLETE, final_result);
  // The upload failed on the worker's thread, yet the cause is read here: fetching the job's
  // result brings it to the calling thread. The clip goes up with APPE, where the package of the
  // update test used STOR.
  EXPECT_THAT(LastErrorText(),
              HasSubstr("the FTP server 127.0.19.7:21 answered APPE " + digest + ".mp4 with \"5"));
  KZ_DestroyPlaylist(playlist);
}

}  // namespace
}  // namespace solvane
