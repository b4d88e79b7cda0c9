// The switch schedule and the firmware update against the virtual card's FTP service.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/code_page.h"
#include "solvane/sdk/settings.h"
#include "tests/delivery/delivery_fixture.h"
#include "tools/cardsim/card.h"

namespace solvane::delivery {
namespace {

using testing_support::Count;
using testing_support::DeliveryTest;
using testing_support::ReadFile;
using Commands = std::vector<std::string>;

// The eight times form four pairs, the first of a pair switching the screen on and the second off.
// Null and empty times are skipped without using up a task number: here the third argument becomes
// task0 with ScreenStatus=1 and the sixth becomes task1 with ScreenStatus=0.
TEST_F(DeliveryTest, ScheduleNumbersTasksWithoutGapsAndReplacesTheOldOne) {
  StartCard("127.0.9.30");
  ASSERT_EQ(RESULT_OK, Net_SwitchOnTime(ip(), nullptr, "", "08:00:00", nullptr, nullptr, "22:30:00",
                                        "", nullptr));
  const auto remote = card_storage("sd") / "schedules" / "screen_switch.sch";
  EXPECT_EQ(
      "[id]\r\nid=1\r\n[type]\r\ntype=sch\r\n"
      "[task0]\r\nsch_start_time=08:00:00\r\nCmdGroup=03\r\nCmd=04\r\nScreenStatus=1\r\n"
      "[task1]\r\nsch_start_time=22:30:00\r\nCmdGroup=03\r\nCmd=04\r\nScreenStatus=0\r\n",
      ReadFile(remote));
  // The schedule is written to the log directory first and uploaded from there, so the two copies
  // must match.
  EXPECT_EQ(ReadFile(remote), ReadFile(log_dir() / "screen_switch.sch"));
  // The schedule itself travels by FTP; no command beyond these four announces it.
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16", "7/2"}), card().Commands());

  // One time in second place gives a single "off" task. It is copied as given, without a leading
  // zero or seconds added.
  ASSERT_EQ(RESULT_OK, Net_SwitchOnTime(ip(), nullptr, "7:00", nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
  // Numbering starts at task0 again and the old task1 is gone: the file is replaced, not extended.
  EXPECT_EQ(
      "[id]\r\nid=1\r\n[type]\r\ntype=sch\r\n"
      "[task0]\r\nsch_start_time=7:00\r\nCmdGroup=03\r\nCmd=04\r\nScreenStatus=0\r\n",
      ReadFile(remote));
  EXPECT_EQ(2, Count(card().FtpCommands(), "STOR screen_switch.sch"));
}

TEST_F(DeliveryTest, ScheduleFailuresSendNothingTheyShouldNot) {
  StartCard("127.0.9.31");
  // Null and empty count alike as no time, and the call ends before the card hears anything.
  EXPECT_EQ(RESULT_NO_SWITCH_TIME,
            Net_SwitchOnTime(ip(), nullptr, "", nullptr, "", nullptr, nullptr, "", nullptr));
  EXPECT_TRUE(card().Commands().empty());
  // A time holding a line break would write lines of its own into the card's schedule.
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_SwitchOnTime(ip(), "08:00\r\n[task9]", nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(card().Commands().empty());

  // Used to upload whatever older file lay there when the new one could not be written.
  std::ofstream(log_dir() / "screen_switch.sch") << "[old]\r\n";
  // This directory does not exist, so the new schedule cannot be written locally.
  sdk::Settings settings = sdk::CurrentSettings();
  settings.log_dir = log_dir() / "missing";
  sdk::InstallSettings(settings);
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, Net_SwitchOnTime(ip(), "08:00", "20:00", nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr));
  // The local write is tried before any FTP command, so its failure leaves the card's files
  // untouched.
  EXPECT_TRUE(card().FtpCommands().empty());
  EXPECT_FALSE(std::filesystem::exists(card_storage("sd") / "schedules" / "screen_switch.sch"));
}

// Adds the two files of an update to the fixture. Tests call MakeFiles themselves, after SetUp has
// made the working directory.
class FirmwareUpdate : public DeliveryTest {
 protected:
  // A package under a directory with non-ASCII characters, and its digest file.
  void MakeFiles() {
    const auto dir = work_dir() / "Fïrmwäre 版本";
    std::filesystem::create_directories(dir);
    package_ = dir / "update.pkg";
    digest_ = dir / "update.md5";
    std::ofstream(package_, std::ios::binary) << std::string(70000, '\x5a');
    // A fixed text, not computed from the package: these tests check that the bytes arrive and
    // which commands follow, not that the digest fits.
    std::ofstream(digest_, std::ios::binary) << "0123456789abcdef0123456789abcdef\n";
  }
  // Net_Update takes UTF-16 paths, so the non-ASCII directory must survive the conversion in both
  // directions for the files to be found.
  std::u16string Wide(const std::filesystem::path& p) { return platform::Utf8ToUtf16(p.string()); }
  std::filesystem::path package_, digest_;
};

TEST_F(FirmwareUpdate, UploadsBothFilesThenStarts) {
  StartCard("127.0.9.32");
  MakeFiles();
  ASSERT_EQ(RESULT_OK, Net_Update(ip(), Wide(package_).c_str(), Wide(digest_).c_str()));
  const auto misc = card_storage("sd") / "misc";
  EXPECT_EQ(ReadFile(package_), ReadFile(misc / "update.pkg"));
  EXPECT_EQ(ReadFile(digest_), ReadFile(misc / "update.md5"));
  // The first four commands prepare the card. The update command 5/7 comes in a second exchange,
  // again bracketed by 7/1 and 7/2.
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16", "7/2", "7/1", "5/7", "7/2"}), card().Commands());
  // The virtual card's own record names both files.
  EXPECT_EQ("update.md5 update.pkg", std::get<std::string>(card().State().keys.at("UpdateFiles")));
  // One STOR means that the package went up in a single attempt.
  EXPECT_EQ(1, Count(card().FtpCommands(), "STOR update.pkg"));
}

TEST_F(FirmwareUpdate, FailuresAndRefusals) {
  StartCard("127.0.9.33");
  MakeFiles();
  // The package cannot be read: the card is not told to update.
  const std::u16string missing = Wide(work_dir() / "gone.pkg");
  // The sequence stops before the second exchange, so 5/7 is not sent although the digest file did
  // arrive.
  EXPECT_EQ(RESULT_TRANSFER_INCOMPLETE, Net_Update(ip(), missing.c_str(), Wide(digest_).c_str()));
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16", "7/2"}), card().Commands());
  // The digest file still goes: a failed first upload used to leave the FTP replies out of step.
  EXPECT_EQ(ReadFile(digest_), ReadFile(card_storage("sd") / "misc" / "update.md5"));
  // The unreadable package is noticed before its STOR command goes out.
  EXPECT_EQ(0, Count(card().FtpCommands(), "STOR gone.pkg"));

  // Starts the record afresh, so that the next comparison sees the second call alone.
  card().ClearRequests();
  card().Script(5, 7, cardsim::Behaviour::Refuse(0x66));
  // The card's refusal code reaches the caller unchanged, and 7/2 still closes the exchange after
  // it.
  EXPECT_EQ(0x66, Net_Update(ip(), Wide(package_).c_str(), Wide(digest_).c_str()));
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16", "7/2", "7/1", "5/7", "7/2"}), card().Commands());

  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_Update(ip(), nullptr, Wide(digest_).c_str()));
  // A path that ends in a slash has no file name to store the package under.
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_Update(ip(), u"/tmp/dir/", Wide(digest_).c_str()));
}

}  // namespace
}  // namespace solvane::delivery
