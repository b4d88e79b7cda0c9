// The task client: queue checks, progress figures, and resuming a failed run.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/ftp/ftp_task_client.h"
#include "tests/ftp/ftp_fake_server.h"

namespace solvane::ftp {
namespace {

using testing::FakeFtpServer;
using testing::FakeReply;

// Needs a live fake server, since host and port come from it. The resume test calls this a second
// time on the same client, between its failed run and the next one.
bool LogIn(CFtpTaskClient& client, const FakeFtpServer& server) {
  return client.Login(server.host(), server.port(), "u", "p", "");
}

TEST(FtpTaskClient, EmptyRunSucceedsAtFullPercent) {
  FakeFtpServer server("127.0.8.60");
  CFtpTaskClient client;
  ASSERT_TRUE(LogIn(client, server));
  // Logging in sends commands of its own, so the count is taken after it. An equal count at the
  // end means Run sent nothing for an empty queue.
  size_t logged_in = server.commands().size();
  EXPECT_TRUE(client.Run());
  // Minus one is no valid percentage, so a figure that GetProgress failed to write cannot pass for
  // a real one.
  int32_t tasks = -1, transfer = -1;
  client.GetProgress(&tasks, &transfer);
  EXPECT_EQ(100, tasks);
  EXPECT_EQ(logged_in, server.commands().size());
}

TEST(FtpTaskClient, TaskPercentRisesByQuarters) {
  FakeFtpServer server("127.0.8.61");
  CFtpTaskClient client;
  // Declared ahead of the handler, which holds it by reference and appends one figure per MKD.
  std::vector<int32_t> seen;
  // The client waits for this reply, so the figure read here is the one of the running task.
  server.On("MKD", [&](const std::string&) {
    int32_t tasks = -1;
    client.GetProgress(&tasks, nullptr);
    seen.push_back(tasks);
    return FakeReply{{"257 made\r\n"}};
  });
  ASSERT_TRUE(LogIn(client, server));
  for (const char* dir : {"/a", "/b", "/c", "/d"}) {
    ASSERT_TRUE(client.AddTask(nullptr, dir, kTaskMakeRemoteDir));
  }
  EXPECT_TRUE(client.Run());
  // With four tasks queued, each finished one adds 100 / 4 = 25. The running task does not count
  // yet, so the first MKD sees 0 and the fourth sees 75; 100 appears only once the last reply is
  // in.
  EXPECT_EQ((std::vector<int32_t>{0, 25, 50, 75}), seen);
  int32_t tasks = -1;
  client.GetProgress(&tasks, nullptr);
  EXPECT_EQ(100, tasks);
}

TEST(FtpTaskClient, MissingUploadSourceFailsBeforeAnyCommand) {
  FakeFtpServer server("127.0.8.62");
  CFtpTaskClient client;
  ASSERT_TRUE(LogIn(client, server));
  size_t logged_in = server.commands().size();
  ASSERT_TRUE(client.AddTask(nullptr, "/a", kTaskMakeRemoteDir));
  // The bad task stands second on purpose. If Run checked a source only on reaching its task, MKD
  // /a would already have gone out and the command count below would differ.
  ASSERT_TRUE(client.AddTask(u"/nonexistent/solvane/source.bin", "/a/s.bin", kTaskUpload));
  EXPECT_FALSE(client.Run());
  EXPECT_EQ(logged_in, server.commands().size());
  // A run refused by this check takes nothing off the queue, not even the valid first task.
  EXPECT_EQ(2u, client.Tasks().size());
}

TEST(FtpTaskClient, FailedTaskStaysFirstForTheNextRun) {
  FakeFtpServer server("127.0.8.63");
  int refusals = 1;
  server.On("MKD", [&](const std::string& dir) {
    // The directory is compared first, so only /b uses up the refusal. Its first MKD finds 1 and
    // gets the 451; the retry finds 0 and gets the 257.
    if (dir == "/b" && refusals-- > 0) return FakeReply{{"451 try later\r\n"}, true};
    return FakeReply{{"257 made\r\n"}};
  });
  CFtpTaskClient client;
  ASSERT_TRUE(LogIn(client, server));
  for (const char* dir : {"/a", "/b", "/c", "/d"}) {
    ASSERT_TRUE(client.AddTask(nullptr, dir, kTaskMakeRemoteDir));
  }
  EXPECT_FALSE(client.Run());
  // The finished /a has left the queue, while the failed /b stays at the front with /c and /d
  // behind it.
  ASSERT_EQ(3u, client.Tasks().size());
  EXPECT_EQ("/b", client.Tasks().front().remote_path);
  int32_t tasks = -1;
  client.GetProgress(&tasks, nullptr);
  // One of the four tasks queued for this run is done, hence 25. The figure is not worked out from
  // the three that remain.
  EXPECT_EQ(25, tasks);

  ASSERT_TRUE(LogIn(client, server));
  size_t logged_in = server.commands().size();
  EXPECT_TRUE(client.Run());
  std::vector<std::string> all = server.commands();
  // Drops the commands of the first run and of both logins, leaving just what the second run sent.
  std::vector<std::string> rest(all.begin() + static_cast<std::ptrdiff_t>(logged_in), all.end());
  // The resumed run starts at the task that failed: /a is not made again, and /b is not skipped.
  EXPECT_EQ((std::vector<std::string>{"MKD /b", "MKD /c", "MKD /d"}), rest);
  EXPECT_TRUE(client.Tasks().empty());
}

TEST(FtpTaskClient, RunsEveryKindOfTask) {
  FakeFtpServer server("127.0.8.64");
  // Five is the length of "fetch", so the announced size agrees with the data served.
  server.set_remote_size("down.bin", 5);
  server.set_download("fetch");
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "solvane-ftp-task-kinds";
  // The path is the same on each run, so files left by an interrupted one must go first; an old
  // down.bin could otherwise affect the download.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "up.bin", std::ios::binary) << "sent!";
  std::u16string up = u"" + (dir / "up.bin").u16string();
  std::u16string down = (dir / "down.bin").u16string();
  std::u16string made = (dir / "made").u16string();
  CFtpTaskClient client;
  ASSERT_TRUE(LogIn(client, server));
  ASSERT_TRUE(client.AddTask(made.c_str(), "", kTaskMakeLocalDir));
  ASSERT_TRUE(client.AddTask(made.c_str(), "", kTaskMakeLocalDir));  // exists: still fine
  // Tasks run in queue order, so /r is made before the upload that goes into it.
  ASSERT_TRUE(client.AddTask(nullptr, "/r", kTaskMakeRemoteDir));
  ASSERT_TRUE(client.AddTask(up.c_str(), "/r/up.bin", kTaskUpload));
  ASSERT_TRUE(client.AddTask(down.c_str(), "/r/down.bin", kTaskDownload));
  EXPECT_TRUE(client.Run());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
  EXPECT_EQ("sent!", server.stored());
  std::ifstream in(dir / "down.bin", std::ios::binary);
  EXPECT_EQ("fetch", std::string(std::istreambuf_iterator<char>(in), {}));
  std::filesystem::remove_all(dir);
}

TEST(FtpTaskClient, AddTaskRefusesTasksThatCannotRun) {
  // The last row matters because CR LF ends an FTP command: sent as it stands, that path would
  // make DELE /y a second command.
  const struct {
    const char* what;
    const char16_t* local;
    const char* remote;
    int32_t type;
  } cases[] = {
      {"unknown type", u"/tmp/x", "/x", 4},
      {"upload without a local file", nullptr, "/x", kTaskUpload},
      {"download without a remote file", u"/tmp/x", "", kTaskDownload},
      {"remote path with a line break", nullptr, "/x\r\nDELE /y", kTaskMakeRemoteDir},
  };
  // One client serves all the rows, so the empty queue at the end shows that no refused task was
  // kept.
  CFtpTaskClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(client.AddTask(c.local, c.remote, c.type));
  }
  EXPECT_TRUE(client.Tasks().empty());
  // A path far beyond 260 characters is held whole.
  std::string remote = "/" + std::string(600, 'r');
  std::u16string local = u"/" + std::u16string(600, u'l');
  // No login has happened and the source file need not exist: AddTask checks the form of a task,
  // and Run looks for the file.
  ASSERT_TRUE(client.AddTask(local.c_str(), remote, kTaskUpload));
  EXPECT_EQ(remote, client.Tasks()[0].remote_path);
  // One slash and 600 letters, all ASCII, make 601 bytes in the narrow string too.
  EXPECT_EQ(601u, client.Tasks()[0].local_path.string().size());
}

}  // namespace
}  // namespace solvane::ftp
