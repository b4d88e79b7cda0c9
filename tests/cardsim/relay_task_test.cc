// Relay tasks on the virtual card in server mode: the test plays the host (notification,
// progress, cancel over the card's connection) and a real FTP relay of its own, and checks what
// lands in the card's storage and what the card answers.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/tick.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/key_query.h"
#include "solvane/protocol/login.h"
#include "solvane/util/bytes.h"
#include "solvane/util/digest.h"
#include "tests/cardsim/host_side.h"
#include "tools/cardsim/card.h"
#include "tools/cardsim/ftp_service.h"

namespace solvane::cardsim {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::HostLink;
using testing::HostListener;
using State = RelayTask::State;

// Both fill their fields of the notification, so neither is terminated there.
constexpr char kUser[] = "relay-user-16byt";
constexpr char kPassword[] = "r3lay-pass-16byt";
// Every relay can use the same port, because each test calls Begin with a number of its own and so
// gets its own loopback address.
constexpr uint16_t kRelayPort = 2121;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "cardsim-relay-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The term i * 31 alone repeats every 256 bytes; adding i / 253 shifts later stretches, so a
  // block written 256 bytes off does not match. With seed 1, byte 0 is 1 and byte 256 is 2.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed + i / 253) & 0xFF);
  return bytes;
}

std::string Md5(const std::string& text) {
  return util::ToHex(util::Md5Of({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

std::string ReadFile(const fs::path& path) {
  // A missing file reads as an empty string, which fails a comparison with any expected content
  // that is not empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under `dir`, relative to it.
std::vector<std::string> FilesUnder(const fs::path& dir) {
  std::vector<std::string> files;
  // The directory must exist, or the iterator throws. The leading slash added below gives the
  // paths the same form as those PutNamed returns, so that a test can compare the two directly.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back("/" + fs::relative(e.path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A relay at 127.0.7.<n>, a card at 127.0.7.<100 + n> connected to the test's listener and
// logged in.
class RelayTaskTest : public ::testing::Test {
 protected:
  // The relay is started before the card, and the card only after the listener is known to be
  // open, since Connect waits for the card to come to it. The storage name goes in as work_path_at
  // and must match the one the test passes to storage_dir. Without a relay, only requests that
  // need no download can be tried.
  void Begin(int n, const std::string& storage = "sd", bool relay = true) {
    relay_address_ = "127.0.7." + std::to_string(n);
    if (relay) {
      FtpServiceOptions o;
      o.address = relay_address_;
      o.port = kRelayPort;
      o.root = relay_root();
      o.user = kUser;
      o.password = kPassword;
      o.server_log = dir_.path() / "relay.log";
      fs::create_directories(o.root);
      ASSERT_EQ(0, relay_.Start(o));
    }
    ASSERT_TRUE(host_.ok());
    CardConfig config;
    config.address = "127.0.7." + std::to_string(100 + n);
    config.udp = false;
    config.server = host_.address();
    config.heartbeat_ms = 60000;
    // Far below the 3000 ms that Connect waits, so a card whose connection was dropped is back in
    // time for a second Connect.
    config.reconnect_ms = 100;
    config.state.keys["work_path_at"] = storage;
    card_ = std::make_unique<Card>(config);
    ASSERT_EQ(0, card_->Start());
    ASSERT_TRUE(Connect());
  }
  void TearDown() override {
    // card_ is null when Begin stopped before creating it. Stopping the card first means that its
    // downloads do not lose the relay under them.
    if (card_ != nullptr) card_->Stop();
    relay_.Stop();
  }

  bool Connect() {
    link_ = host_.Accept(3000);
    return link_ != nullptr && protocol::Login(*link_) == RESULT_OK;
  }

  fs::path relay_root() const { return dir_.path() / "relay"; }
  fs::path storage_dir(const std::string& storage = "sd") const {
    return fs::path(card_->ftp_root()) / storage / "miravoqt";
  }

  void Put(const std::string& path, const std::string& content) {
    // The leading slash must go: joined with an absolute path, operator/ would drop relay_root()
    // and lead to the root of the file system.
    const fs::path file = relay_root() / path.substr(1);
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before a test notifies the card.
    std::ofstream(file, std::ios::binary) << content;
  }
  // A file named by its digest, as the host names every file it delivers; its relay path.
  std::string PutNamed(const std::string& dir, const std::string& extension,
                       const std::string& content) {
    const std::string path = dir + "/" + Md5(content) + extension;
    Put(path, content);
    return path;
  }

  std::string Para(const std::string& source, const std::string& destination, uint64_t size,
                   const std::string& password = kPassword) const {
    // The size is the caller's claim and is not checked against the file, which lets tests
    // announce a wrong one. An empty desturl leaves the file at its source path under the card's
    // storage; a folder such as /misc takes it under its file name alone.
    return "<para ip=\"" + relay_address_ + "\" port=\"" + std::to_string(kRelayPort) +
           "\" user=\"" + kUser + "\" pwd=\"" + password + "\" srcurl=\"" + source +
           "\" desturl=\"" + destination + "\" size=\"" + std::to_string(size) + "\"/>";
  }
  static std::string Batch(uint32_t id, const std::string& paras) {
    return "<task id=\"" + std::to_string(id) + "\" type=\"batch\" CmdGroup=\"04\" Cmd=\"21\">" +
           paras + "</task>";
  }
  static std::string Switch(uint32_t id, const std::string& time, int status) {
    return "<task id=\"" + std::to_string(id) + "\" type=\"sch\" sch_start_time=\"" + time +
           "\" CmdGroup=\"03\" Cmd=\"04\"><para ScreenStatus=\"" + std::to_string(status) +
           "\"/></task>";
  }
  // The document at /task/<id>.xml; its size.
  uint32_t PutTask(uint32_t id, const std::string& tasks) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tasks>" + tasks + "</tasks>";
    Put("/task/" + std::to_string(id) + ".xml", text);
    return static_cast<uint32_t>(text.size());
  }

  // The 298 bytes of 4/16, laid out field by field.
  Bytes Notice(uint32_t id, uint32_t size, const std::string& password = kPassword) const {
    // Starting from zeros pads each text up to the next field: user at 10 to 25, password at 26 to
    // 41, document path at 42 to 169, and "/task" from 170 to the end at 297. A text must fit its
    // field, since nothing here cuts it off.
    Bytes p(298, 0);
    std::copy_n(platform::ParseIpv4(relay_address_)->bytes, 4, p.begin());
    util::PutLe16(&p[4], kRelayPort);
    util::PutLe32(&p[6], size);
    const std::string path = "/task/" + std::to_string(id) + ".xml";
    for (auto [at, text] :
         {std::pair<size_t, std::string>{10, kUser}, {26, password}, {42, path}, {170, "/task"}}) {
      std::copy(text.begin(), text.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return p;
  }
  int32_t Notify(uint32_t id, uint32_t size, const std::string& password = kPassword) {
    // RESULT_OK means only that the card took the notification; the outcome of the task shows
    // later, in Percent or in the task's state.
    return protocol::ExecuteCommand(*link_, 4, 16, Notice(id, size, password));
  }
  // What the card answers for task `id`, or -1 without an answer.
  int Percent(uint32_t id) {
    Bytes payload(4);
    util::PutLe32(payload.data(), id);
    uint8_t data[64];
    uint32_t n = 0;
    // A usable answer starts with a 0 byte followed by the percentage. No reply, a short reply and
    // a nonzero first byte all give -1.
    if (protocol::ExecuteQuery(*link_, 4, 20, payload, data, &n) != RESULT_OK || n < 2 ||
        data[0] != 0) {
      return -1;
    }
    return data[1];
  }
  // Polls every 20 ms until the card answers at least `percent`, as a host does; every answer.
  std::vector<int> PollUntil(uint32_t id, int percent, uint32_t timeout_ms = 8000) {
    std::vector<int> seen;
    const uint32_t from = platform::TickCount();
    while (platform::TickCount() - from < timeout_ms) {
      seen.push_back(Percent(id));
      // A -1 ends the polling too, so the last entry tells whether the target was reached, the
      // card gave no answer, or the time ran out.
      if (seen.back() < 0 || seen.back() >= percent) break;
      platform::SleepMillis(20);
    }
    return seen;
  }
  RelayTask TaskOf(uint32_t id) const {
    for (const RelayTask& t : card_->RelayTasks()) {
      if (t.id == id) return t;
    }
    ADD_FAILURE() << "no task " << id;
    return {};
  }
  std::string KeyText(const char* name) {
    char text[protocol::kKeyTextBufferSize] = {};
    EXPECT_EQ(RESULT_OK, protocol::ReadKeyText(name, *link_, text)) << name;
    return text;
  }

  // Members are destroyed in reverse order, so the directory, declared first, is removed last,
  // after the relay that serves files from it.
  TempDir dir_;
  HostListener host_;
  FtpService relay_;
  std::string relay_address_;
  std::unique_ptr<Card> card_;
  std::unique_ptr<HostLink> link_;
};

TEST_F(RelayTaskTest, APlaylistLandsWhereTheDirectUploadPutsItAndThenPlays) {
  Begin(1);
  // The files are made from the inside out: each is named by the digest of its content, the list
  // contains the program's path, and the program contains the picture's.
  const std::string picture = Pattern(200000, 1);
  const std::string share = PutNamed("/share", ".bmp", picture);
  const std::string program_text =
      "<?xml version=\"1.0\"?><program><area><unit file=\"" + share + "\"/></area></program>";
  const std::string program = PutNamed("/programs/program_0", ".xml", program_text);
  const std::string list_text =
      "<?xml version=\"1.0\"?><list><program name=\"p0\" program_file=\"" + program + "\"/></list>";
  const std::string list = PutNamed("/lists", ".xml", list_text);
  const uint32_t size =
      PutTask(7, Batch(7, Para(share, "", picture.size()) +
                              Para(program, "/programs/program_0", program_text.size()) +
                              Para(list, "/lists", list_text.size())));
  // Slow enough that the host sees the progress rise.
  card_->ScriptTasks({.download_bytes_per_second = 400000});

  ASSERT_EQ(RESULT_OK, Notify(7, size));
  // 200000 bytes at 400000 a second take about half a second, which leaves room for some twenty
  // polls and so for answers between 0 and 100.
  const std::vector<int> seen = PollUntil(7, 100);
  ASSERT_EQ(100, seen.back());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }));

  EXPECT_EQ(picture, ReadFile(storage_dir() / share.substr(1)));
  EXPECT_EQ(program_text, ReadFile(storage_dir() / program.substr(1)));
  EXPECT_EQ(list_text, ReadFile(storage_dir() / list.substr(1)));
  std::vector<std::string> expected = {share, program, list};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, FilesUnder(storage_dir()));  // and no partial file left over
  const RelayTask task = TaskOf(7);
  EXPECT_EQ(State::kDone, task.state);
  EXPECT_EQ("batch", task.type);
  EXPECT_EQ("sd", task.storage);
  EXPECT_EQ((std::vector<std::string>{share, program, list}), task.files);
  EXPECT_EQ("", task.failure);
  // The relay saw the card come from its own address.
  EXPECT_NE(std::string::npos, ReadFile(dir_.path() / "relay.log").find("127.0.7.101:"));

  // The commands carry the list's path padded with zeros to 128 bytes; here "/lists/", 32 hex
  // digits and ".xml" take up 43.
  Bytes list_field(128, 0);
  std::copy(list.begin(), list.end(), list_field.begin());
  EXPECT_EQ(RESULT_OK, protocol::ExecuteCommand(*link_, 128, 1, list_field));
  EXPECT_EQ(RESULT_OK, protocol::ExecuteCommand(*link_, 128, 2, list_field));
  EXPECT_NE(std::string::npos, card_->PlayStatus().find("\"state\":\"playing\""))
      << card_->PlayStatus();
}

TEST_F(RelayTaskTest, FirmwareGoesIntoTheWorkingStoragesMiscFolder) {
  Begin(2, "flash");
  const std::string package = Pattern(5000, 2), digest = Md5(package);
  Put("/update/9/miravo_update.tar.gz", package);
  Put("/update/9/miravo_update.tar.gz.md5", digest);
  const uint32_t size =
      PutTask(9, Batch(9, Para("/update/9/miravo_update.tar.gz", "/misc", package.size()) +
                              Para("/update/9/miravo_update.tar.gz.md5", "/misc", digest.size())));
  ASSERT_EQ(RESULT_OK, Notify(9, size));
  ASSERT_TRUE(card_->WaitForRelayTask(9, State::kDone, 5000)) << TaskOf(9).failure;
  EXPECT_EQ(package, ReadFile(storage_dir("flash") / "misc/miravo_update.tar.gz"));
  EXPECT_EQ(digest, ReadFile(storage_dir("flash") / "misc/miravo_update.tar.gz.md5"));
  EXPECT_FALSE(fs::exists(storage_dir("sd") / "misc/miravo_update.tar.gz"));
  EXPECT_EQ(100, Percent(9));
  ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(*link_, 5, 7, {}));
  EXPECT_EQ("miravo_update.tar.gz miravo_update.tar.gz.md5", KeyText("UpdateFiles"));
}

TEST_F(RelayTaskTest, AFailedTaskStaysBelowHundredAndSaysWhy) {
  Begin(3);
  Put("/share/a.bin", Pattern(100, 3));
  Put("/share/good.bin", Pattern(10, 4));
  const struct {
    const char* what;
    std::string tasks;     // the document's tasks for id 0, which the case's id replaces
    int size_offset;       // added to the document's size in the notification
    const char* password;  // the notification's
    const char* why;       // in the failure text
  } cases[] = {
      {"a file shorter than its size", Batch(0, Para("/share/a.bin", "", 101)), 0, kPassword,
       "100 bytes, not the 101"},
      {"a file longer than its size", Batch(0, Para("/share/a.bin", "", 99)), 0, kPassword,
       "larger than the 99"},
      {"a document larger than notified", Batch(0, Para("/share/a.bin", "", 100)), -1, kPassword,
       "larger than the notified"},
      {"a document smaller than notified", Batch(0, Para("/share/a.bin", "", 100)), 1, kPassword,
       "not the notified"},
      {"a wrong password in the notification", Batch(0, Para("/share/a.bin", "", 100)), 0,
       "wrong-password", "Login denied"},
      {"a wrong password in a para", Batch(0, Para("/share/a.bin", "", 100, "wrong-password")), 0,
       kPassword, "Login denied"},
      {"a file the relay lacks", Batch(0, Para("/share/none.bin", "", 1)), 0, kPassword,
       "/share/none.bin"},
      {"a source that climbs out",
       Batch(0, Para("/share/good.bin", "", 10) + Para("/share/../../escape.bin", "", 1)), 0,
       kPassword, "refused path /share/../../escape.bin"},
      {"a relative source", Batch(0, Para("share/a.bin", "", 100)), 0, kPassword,
       "refused path share/a.bin"},
      {"a destination that climbs out", Batch(0, Para("/share/a.bin", "/lists/../../..", 100)), 0,
       kPassword, "refused destination"},
      {"a document that does not parse", "<task", 0, kPassword, "does not parse"},
      {"a document of another task", Batch(12345, Para("/share/a.bin", "", 100)), 0, kPassword,
       "is not task"},
      {"an unknown type", "<task id=\"0\" type=\"other\"/>", 0, kPassword, "unknown task type"},
  };
  // All at once: the relay makes a refused login wait, and each task has a worker of its own.
  uint32_t id = 300;
  for (const auto& c : cases) {
    std::string tasks = c.tasks;
    // Every id="0" becomes the case's own id, such as 300, and the search ends because no new id
    // matches it. The document for task 12345 and the one that does not parse have no such text
    // and stay as they are.
    for (size_t at; (at = tasks.find("id=\"0\"")) != std::string::npos;) {
      tasks.replace(at, 6, "id=\"" + std::to_string(id) + "\"");
    }
    // The size is taken after the replacement, because "300" is two bytes longer than "0". An
    // offset of -1 then notifies one byte less than the document has, and 1 notifies one byte
    // more.
    const uint32_t size = PutTask(id, tasks);
    ASSERT_EQ(RESULT_OK, Notify(id, size + c.size_offset, c.password)) << c.what;
    ++id;
  }
  id = 300;
  // Goes through the cases in the same order as the first loop; the position is the only tie
  // between a case and its id, 300 for the first and 312 for the last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(card_->WaitForRelayTask(id, State::kFailed, 8000));
    const RelayTask task = TaskOf(id);
    EXPECT_NE(std::string::npos, task.failure.find(c.why)) << task.failure;
    // The relay's password must not show up in the failure text, even when the login is what
    // failed.
    EXPECT_EQ(std::string::npos, task.failure.find(kPassword)) << task.failure;
    // This also covers the case whose first file, good.bin, is in order: the refused path after it
    // keeps the whole task from listing a file.
    EXPECT_TRUE(task.files.empty());
    const int percent = Percent(id);
    EXPECT_GE(percent, 0);
    EXPECT_LT(percent, 100);
    ++id;
  }
  // Nothing was stored, not even a partial file, and nothing outside the storage.
  EXPECT_TRUE(FilesUnder(storage_dir()).empty());
  // Looks one level above the card's FTP root, where a path with ".." could have put a file.
  EXPECT_TRUE(FilesUnder(fs::path(card_->ftp_root()).parent_path()).empty());
}

TEST_F(RelayTaskTest, CancelStopsTheDownloadAndLeavesNoPartialFile) {
  Begin(4);
  Put("/share/big.bin", Pattern(400000, 5));
  const uint32_t size = PutTask(11, Batch(11, Para("/share/big.bin", "", 400000)));
  // At 100000 bytes a second the file takes about 4 s, and its first percent about 40 ms, so the
  // cancel below arrives in the middle of the download.
  card_->ScriptTasks({.download_bytes_per_second = 100000});
  ASSERT_EQ(RESULT_OK, Notify(11, size));
  const std::vector<int> seen = PollUntil(11, 1, 3000);
  ASSERT_GT(seen.back(), 0);

  Bytes id(4);
  util::PutLe32(id.data(), 11);
  ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(*link_, 4, 22, id));
  ASSERT_TRUE(card_->WaitForRelayTask(11, State::kCancelled, 3000));
  const int after = Percent(11);
  // A download still going would add about 30000 bytes in this time, some 7 percent, and change
  // the answer.
  platform::SleepMillis(300);
  EXPECT_EQ(after, Percent(11));
  EXPECT_LT(after, 100);
  EXPECT_TRUE(FilesUnder(storage_dir()).empty());
}

TEST_F(RelayTaskTest, AScheduleTaskSetsTheWholeScreenSchedule) {
  Begin(5);
  const struct {
    uint32_t id;
    std::string tasks;
    State state;
    const char* schedule;  // after the task
  } steps[] = {
      {20, Switch(20, "07:30", 1) + Switch(20, "22:00", 0), State::kDone, "07:30=1;22:00=0"},
      {21, Switch(21, "06:00", 1), State::kDone, "06:00=1"},  // replaces the one before
      {22, Switch(22, "25:00", 1), State::kFailed, "06:00=1"},
      {23, Switch(23, "08:00", 2), State::kFailed, "06:00=1"},
  };
  // The steps depend on their order: 20 and 21 each set the full schedule, while 22 with hour 25
  // and 23 with status 2 fail and must leave "06:00=1" from step 21 in place.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    ASSERT_EQ(RESULT_OK, Notify(s.id, PutTask(s.id, s.tasks)));
    EXPECT_TRUE(card_->WaitForRelayTask(s.id, s.state, 5000)) << TaskOf(s.id).failure;
    EXPECT_EQ(s.state == State::kDone ? 100 : 0, Percent(s.id));
    EXPECT_EQ("sch", TaskOf(s.id).type);
    EXPECT_EQ(s.schedule, KeyText("ScreenSchedule"));
  }
}

TEST_F(RelayTaskTest, AStalledTaskKeepsAnsweringItsPercentUntilReleased) {
  Begin(6);
  const std::string content = Pattern(100000, 6);
  Put("/share/s.bin", content);
  const uint32_t size = PutTask(30, Batch(30, Para("/share/s.bin", "", content.size())));
  card_->ScriptTasks({.stall_at_percent = 40});
  ASSERT_EQ(RESULT_OK, Notify(30, size));
  ASSERT_EQ(40, PollUntil(30, 40, 3000).back());
  for (int i = 0; i < 5; ++i) {
    platform::SleepMillis(100);
    EXPECT_EQ(40, Percent(30));
  }
  EXPECT_EQ(State::kRunning, TaskOf(30).state);
  EXPECT_FALSE(fs::exists(storage_dir() / "share/s.bin"));

  // An empty script lifts the stall, and the same task runs on to its end without a new
  // notification.
  card_->ScriptTasks({});
  EXPECT_TRUE(card_->WaitForRelayTask(30, State::kDone, 5000)) << TaskOf(30).failure;
  EXPECT_EQ(content, ReadFile(storage_dir() / "share/s.bin"));
}

TEST_F(RelayTaskTest, ADroppedConnectionLeavesTheDownloadGoing) {
  Begin(7);
  const std::string content = Pattern(300000, 7);
  Put("/share/d.bin", content);
  const uint32_t size = PutTask(40, Batch(40, Para("/share/d.bin", "", content.size())));
  // 300000 bytes at 200000 a second take about 1.5 s, so the drop at 50 percent comes after some
  // 0.75 s and leaves as much again for the reconnect.
  card_->ScriptTasks({.drop_connection_at_percent = 50, .download_bytes_per_second = 200000});
  ASSERT_EQ(RESULT_OK, Notify(40, size));
  // No percentage reaches 101, so only a missing answer or the time-out can end this polling.
  const std::vector<int> before = PollUntil(40, 101, 5000);  // until the card is gone
  EXPECT_EQ(-1, before.back());
  EXPECT_TRUE(link_->WaitForClose(1000));

  ASSERT_TRUE(Connect());
  const std::vector<int> after = PollUntil(40, 100);
  EXPECT_EQ(100, after.back());
  EXPECT_GT(after.front(), 50);  // it had passed 50 when it dropped, and went on
  EXPECT_EQ(2u, card_->server_connections());
  EXPECT_EQ(content, ReadFile(storage_dir() / "share/d.bin"));
}

TEST_F(RelayTaskTest, AProgressQueryTheCardLeavesUnansweredTimesOut) {
  Begin(8);
  const uint32_t size = PutTask(50, Switch(50, "07:00", 1));
  // Only the progress query 4/20 goes unanswered; the notification 4/16 is still acknowledged.
  card_->Script(4, 20, Behaviour::Silent());
  ASSERT_EQ(RESULT_OK, Notify(50, size));
  Bytes payload(4);
  util::PutLe32(payload.data(), 50);
  Bytes decoded(1024);
  uint32_t n = 0;
  EXPECT_FALSE(protocol::ExchangeFrame(*link_, 4, 20, payload, 1, decoded, &n));
  EXPECT_TRUE(card_->WaitForRelayTask(50, State::kDone, 5000));  // the task itself went on
  // Needed before Percent, which sends the same 4/20 query.
  card_->ClearScripts();
  EXPECT_EQ(100, Percent(50));
}

TEST_F(RelayTaskTest, MalformedTaskRequestsAreRefused) {
  Begin(9, "sd", false);
  const struct {
    uint8_t code;
    size_t size;
  } cases[] = {{16, 297}, {16, 299}, {16, 0}, {20, 3}, {20, 5}, {22, 0}, {22, 8}};
  // The sizes miss the right ones, which are 298 bytes for 4/16 and 4 bytes for 4/20 and 4/22. Too
  // short, too long and empty payloads must all get the answer 4.
  for (const auto& c : cases) {
    EXPECT_EQ(4, protocol::ExecuteCommand(*link_, 4, c.code, Bytes(c.size, 0)))
        << "4/" << int{c.code} << " of " << c.size << " bytes";
  }
  EXPECT_TRUE(card_->RelayTasks().empty());
  // Of a task it never heard of the card has done nothing, and there is nothing to cancel.
  EXPECT_EQ(0, Percent(12345));
  Bytes id(4);
  util::PutLe32(id.data(), 12345);
  EXPECT_EQ(RESULT_OK, protocol::ExecuteCommand(*link_, 4, 22, id));
}

}  // namespace
}  // namespace solvane::cardsim
