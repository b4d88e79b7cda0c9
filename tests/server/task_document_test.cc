// Task documents and the three task commands, byte for byte.
#include "solvane/server/task_document.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_fixtures.h"
#include "solvane/server/task_commands.h"

namespace solvane::server {
namespace {

// Both credentials hold markup characters, so a document built from this relay shows whether
// attribute values are escaped.
Relay SomeRelay() {
  Relay relay;
  EXPECT_EQ(RESULT_OK, ParseRelay("127.0.0.9", 50000, "u&\"ser", "p<w>d", &relay));
  return relay;
}

TEST(TaskDocument, ABatchTaskListsEveryFileInOrder) {
  const Relay relay = SomeRelay();
  // The sizes include 2^32, which a 32-bit field would turn into 0, and 0 itself, which must still
  // be written out.
  const std::vector<BatchFile> files = {
      {"/lists/ab12.xml", ProgramDestination("/lists/ab12.xml"), 10},
      {"/share/ab12.bmp", ProgramDestination("/share/ab12.bmp"), 4294967296},
      {"/programs/program_0/cd34.xml", ProgramDestination("/programs/program_0/cd34.xml"), 0},
  };
  const std::string para =
      "<para ip=\"127.0.0.9\" port=\"50000\" user=\"u&amp;&quot;ser\" "
      "pwd=\"p&lt;w&gt;d\" ";
  // The destination is a folder, not a file: "/lists/ab12.xml" gives "/lists", while a file under
  // "/share" gives an empty desturl. The relay's address and credentials are repeated in each
  // para.
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<tasks><task id=\"7\" type=\"batch\" CmdGroup=\"04\" Cmd=\"21\">" +
          para + "srcurl=\"/lists/ab12.xml\" desturl=\"/lists\" size=\"10\"/>" + para +
          "srcurl=\"/share/ab12.bmp\" desturl=\"\" size=\"4294967296\"/>" + para +
          "srcurl=\"/programs/program_0/cd34.xml\" desturl=\"/programs/program_0\" "
          "size=\"0\"/></task></tasks>",
      BatchTaskDocument(7, relay, files));
}

TEST(TaskDocument, AScheduleTaskPerTimeOnForEvenOffForOdd) {
  std::array<const char*, 8> times = {};
  // With eight null times there is no task to write, and the result is nullopt instead of an empty
  // task list.
  EXPECT_FALSE(ScheduleTaskDocument(3, times).has_value());
  // Index 0 is even and switches the screen on, index 3 is odd and switches it off. Null slots are
  // skipped, and both tasks carry the same id.
  times[0] = "07:30";
  times[3] = "22:00";
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<tasks><task id=\"3\" type=\"sch\" sch_start_time=\"07:30\" CmdGroup=\"03\" Cmd=\"04\">"
      "<para ScreenStatus=\"1\"/></task>"
      "<task id=\"3\" type=\"sch\" sch_start_time=\"22:00\" CmdGroup=\"03\" Cmd=\"04\">"
      "<para ScreenStatus=\"0\"/></task></tasks>",
      *ScheduleTaskDocument(3, times));
}

TEST(TaskDocument, RelayTextsMustFitTheNotification) {
  Relay relay;
  const struct {
    const char* what;
    const char* address;
    const char* user;
    const char* password;
    int32_t result;
  } cases[] = {
      {"sixteen bytes fit", "10.0.0.1", "0123456789abcdef", "0123456789abcdef", RESULT_OK},
      {"a seventeen-byte user", "10.0.0.1", "0123456789abcdefg", "p", RESULT_INVALID_ARGUMENT},
      {"a seventeen-byte password", "10.0.0.1", "u", "0123456789abcdefg", RESULT_INVALID_ARGUMENT},
      {"a host name", "relay.example", "u", "p", RESULT_INVALID_ARGUMENT},
      {"a null user", "10.0.0.1", nullptr, "p", RESULT_INVALID_ARGUMENT},
      {"a null address", nullptr, "u", "p", RESULT_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, ParseRelay(c.address, 21, c.user, c.password, &relay)) << c.what;
  }
}

TEST(TaskCommands, TheNotificationHoldsEveryFieldAtItsOffset) {
  Relay relay;
  // The port is wider than 16 bits on purpose: 0x1C350 is accepted and its low half, 0xC350, goes
  // into the payload.
  ASSERT_EQ(RESULT_OK, ParseRelay("10.1.2.3", 0x1C350, "0123456789abcdef", "pw", &relay));
  const auto p = NotificationPayload(relay, "/task/7.xml", 0x01020304);
  ASSERT_EQ(298u, p.size());
  const std::vector<uint8_t> head(p.begin(), p.begin() + 10);
  // The address keeps its written order, but the port and the task id go low byte first: 0xC350
  // becomes 50 C3.
  EXPECT_EQ((std::vector<uint8_t>{10, 1, 2, 3, 0x50, 0xC3, 4, 3, 2, 1}), head);
  // Sixteen bytes fill the user field from 10 to 25, so the password follows at 26 with no
  // terminator between them.
  EXPECT_EQ("0123456789abcdef", std::string(p.begin() + 10, p.begin() + 26));  // no zero
  EXPECT_EQ(std::string("pw\0\0", 4), std::string(p.begin() + 26, p.begin() + 30));
  EXPECT_EQ(std::string("/task/7.xml\0", 12), std::string(p.begin() + 42, p.begin() + 54));
  // The document path starts at 42 and its folder at 170, 128 bytes apart. Another 128 bytes from
  // 170 end at 298, the payload's size.
  EXPECT_EQ(std::string("/task\0", 6), std::string(p.begin() + 170, p.begin() + 176));
  EXPECT_EQ(0, p[297]);
}

// Two deliveries started in the same second used to draw one id and share a task document.
TEST(TaskDocument, TaskIdsOfOneProcessAreDistinct) {
  // A set drops duplicates, so one repeated id would leave fewer than 1000 entries.
  std::set<uint32_t> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(NextTaskId());
  EXPECT_EQ(1000u, ids.size());
  for (uint32_t id : ids) EXPECT_LT(id, 32768u);
  EXPECT_EQ("/task/12.xml", TaskRelayPath(12));
}

TEST(TaskDocument, TheLocalCopyIsWrittenWholeOrNotAtAll) {
  testing::TempDir dir;
  const auto written = WriteTaskDocument(dir.path(), 42, "<tasks/>");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(dir.path() / "42.xml", *written);
  EXPECT_EQ("<tasks/>", testing::ReadFile(*written));
  // One directory entry means that no temporary file stays behind next to the finished document.
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
  // A missing folder is not created; the write fails and returns nothing.
  EXPECT_FALSE(WriteTaskDocument(dir.path() / "missing", 42, "<tasks/>").has_value());
}

}  // namespace
}  // namespace solvane::server
