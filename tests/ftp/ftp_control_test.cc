// The control channel and FTP operations against a scripted server: reply shapes, login
// branches, PASV replies and refused commands.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/ftp/ftp_client.h"
#include "solvane/platform/tick.h"
#include "tests/ftp/ftp_fake_server.h"

namespace solvane::ftp {
namespace {

using testing::FakeFtpServer;
using testing::FakeReply;

std::vector<std::string> After(const std::vector<std::string>& all, size_t skip) {
  // The clamp gives an empty list when skip is past the end. That also covers callers passing
  // size() - 3 for a shorter list: the subtraction wraps to a huge number, and the comparison then
  // fails instead of reading outside the vector.
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
}

std::filesystem::path WriteTemp(const std::string& name, const std::string& bytes) {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("solvane-ftpc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       name);
  // The stream is a temporary, so the file is flushed and closed before the path is returned. The
  // caller removes the file.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

bool LogIn(CFtpClient& client, const FakeFtpServer& server) {
  // The account goes out only if the server answers PASS with 332; otherwise it stays unused.
  return client.Login(server.host(), server.port(), "u", "p", "acct");
}

// Shows when a waiting caller is woken. Lines are joined from chunks up to their line end; a
// continuation line such as "211-" and a 1xx reply leave the caller waiting, while "550-" already
// settles the outcome.
TEST(FtpReplies, SignalOnlyOnFinalLines) {
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    bool signalled;
    int code;
    const char* text;
  } cases[] = {
      {"multi-line 211 signals only on its closing line",
       {"211-Features:\r\n UTF8\r\n", "211 End\r\n"},
       true,
       211,
       "End"},
      {"a 550 continuation line signals at once",
       {"550-No such file\r\n"},
       true,
       550,
       "No such file"},
      {"150 alone never signals", {"150 opening\r\n"}, false, 150, "opening"},
      {"a line split across two chunks is completed",
       {"200 spl", "it reply\r\n"},
       true,
       200,
       "split reply"},
      {"two lines in one chunk, the second final", {"150 go\r\n226 done\r\n"}, true, 226, "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server("127.0.8.10");
    server.On("NOOP", [&](const std::string&) { return FakeReply{c.chunks}; });
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    ASSERT_GT(client.SendCommand("NOOP"), 0);
    if (c.signalled) {
      EXPECT_TRUE(client.WaitReply());
    } else {
      EXPECT_FALSE(client.WaitReply());
    }
    // Code and text are kept even when the wait timed out, so a lone 150 can still be read
    // afterwards.
    EXPECT_EQ(c.code, client.GetReplyCode());
    std::string text;
    ASSERT_TRUE(client.GetReplyText(&text));
    EXPECT_EQ(c.text, text);
  }
}

// A server sending endless continuation lines used to grow the reply without bound.
TEST(FtpReplies, RepliesPastTheBoundsFailTheCommand) {
  // Each line takes width + 6 bytes with the code, dash and line end. An empty last argument
  // leaves the reply without a final line.
  auto lines = [](int count, size_t width, const char* last) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "211-" + std::string(width, 'x') + "\r\n";
    return text + last;
  };
  const struct {
    const char* what;
    std::string reply;
    bool positive;
  } cases[] = {
      {"999 continuation lines and a final one", lines(999, 10, "211 End\r\n"), true},
      {"5,000 continuation lines", lines(5000, 10, "211 End\r\n"), false},
      {"80 lines of 1,000 bytes", lines(80, 1000, "211 End\r\n"), false},
      {"endless continuation lines, never a final one", lines(20000, 10, ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the block so that one client outlives the first server and logs in again to
    // the second; leftovers of the broken reply must not leak into the new session.
    CFtpClient client;
    {
      FakeFtpServer server("127.0.8.24");
      server.On("CWD", c.reply);
      ASSERT_TRUE(LogIn(client, server));
      EXPECT_EQ(c.positive, client.ChangeDir("/up"));
    }
    // A fresh login to a fresh server: the rest of an overlong reply would still be arriving
    // on the old connection, and a busy server may greet late.
    FakeFtpServer server("127.0.8.24");
    server.On("NOOP", c.reply);
    ASSERT_TRUE(LogIn(client, server));
    ASSERT_GT(client.SendCommand("NOOP"), 0);
    EXPECT_TRUE(client.WaitReply(500));  // also when the reply never ends
    EXPECT_EQ(c.positive, client.IsPositiveReply());
    // An overlong reply wakes the waiter with code -1, so a caller sees a failure at once instead
    // of waiting for a final line that may not come.
    EXPECT_EQ(c.positive ? 211 : -1, client.GetReplyCode());
    EXPECT_LE(client.ReplyLines().size(), kMaxReplyLines);
  }
}

// Each step is chosen by the code of the reply before it: 331 asks for PASS, 332 for ACCT, and 230
// goes straight on to SYST, which closes the login in all three cases.
TEST(FtpLogin, FollowsWhatTheServerAsksFor) {
  const struct {
    const char* what;
    const char* user_reply;
    const char* pass_reply;
    std::vector<std::string> expected;
  } cases[] = {
      {"331 then 230", "331 password\r\n", "230 in\r\n", {"USER u", "PASS p", "SYST"}},
      {"USER answered 230 skips PASS", "230 in\r\n", "230 in\r\n", {"USER u", "SYST"}},
      {"PASS answered 332 sends ACCT",
       "331 password\r\n",
       "332 account\r\n",
       {"USER u", "PASS p", "ACCT acct", "SYST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server("127.0.8.11");
    server.On("USER", c.user_reply);
    server.On("PASS", c.pass_reply);
    CFtpClient client;
    EXPECT_TRUE(LogIn(client, server));
    EXPECT_EQ(c.expected, server.commands());
  }
}

TEST(FtpLogin, RefusedStepsFail) {
  const struct {
    const char* verb;
    const char* reply;
  } cases[] = {
      {"USER", "530 no\r\n"}, {"PASS", "530 wrong password\r\n"}, {"SYST", "500 what\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    FakeFtpServer server("127.0.8.12");
    server.On(c.verb, c.reply);
    CFtpClient client;
    EXPECT_FALSE(LogIn(client, server));
  }
}

TEST(FtpLogin, ClassifiesSystAndNegotiatesUtf8OnlyOnUnix) {
  const struct {
    const char* syst;
    int type;
    std::vector<std::string> after_login;
  } cases[] = {
      {"215 UNIX Type: L8\r\n", kSystemUnix, {"FEAT", "OPTS UTF8 ON"}},
      {"215 unix emulated\r\n", kSystemUnix, {"FEAT", "OPTS UTF8 ON"}},
      {"215 Windows_NT\r\n", kSystemWindows, {}},
      {"215 MACOS Peter's Server\r\n", kSystemOther, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syst);
    FakeFtpServer server("127.0.8.13");
    server.On("SYST", c.syst);
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    // The count is taken before the negotiation, so the comparison covers just the commands it
    // adds: two on Unix, none elsewhere. The type is matched without regard to case.
    size_t logged_in = server.commands().size();
    client.NegotiateUtf8();
    EXPECT_EQ(c.type, client.system_type());
    EXPECT_EQ(c.type == kSystemUnix, client.utf8_mode());
    EXPECT_EQ(c.after_login, After(server.commands(), logged_in));
  }
}

TEST(FtpCommand, RefusesLinesThatCannotBeSentSafely) {
  FakeFtpServer server("127.0.8.14");
  CFtpClient client;
  ASSERT_TRUE(LogIn(client, server));
  size_t logged_in = server.commands().size();
  client.set_utf8_mode(true);
  // "é" is two bytes in UTF-8: "MKD " and 1021 of them make 2048 bytes with CR LF.
  std::string accents;
  for (int i = 0; i < 1021; ++i) accents += "\xc3\xa9";
  std::string fits = "MKD " + accents;
  std::string too_long = "MKD x" + accents;
  EXPECT_EQ(2048, client.SendCommand(fits));
  EXPECT_EQ(0, client.SendCommand(too_long));
  // A line break inside an argument would reach the server as a second command, so the whole line
  // is refused and nothing of it is sent. A bare line feed counts too, as the next check shows.
  EXPECT_EQ(0, client.SendCommand("CWD a\r\nDELE b"));
  EXPECT_FALSE(client.MakeDir("a\nDELE b"));
  EXPECT_GT(client.SendCommand("NOOP"), 0);
  // The first reply that comes may be the one to MKD: wait until the server has both lines.
  for (int i = 0; i < 200 && server.commands().size() < logged_in + 2; ++i) {
    platform::SleepMillis(10);
  }
  // Neither refused line nor any part of one arrived, and the connection still carried the NOOP.
  EXPECT_EQ((std::vector<std::string>{fits, "NOOP"}), After(server.commands(), logged_in));
}

// Making a directory that exists counts as success, so callers can create a path without asking
// first. A 150 does not settle the command, so the wait runs out and the result is false.
TEST(FtpCommand, MakeDirTakes550AsExisting) {
  const struct {
    const char* reply;
    bool made;
  } cases[] = {{"257 created\r\n", true},
               {"550 exists\r\n", true},
               {"553 not allowed\r\n", false},
               {"150 thinking\r\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeFtpServer server("127.0.8.15");
    server.On("MKD", c.reply);
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    EXPECT_EQ(c.made, client.MakeDir("/up/dir"));
  }
}

// PASV used to be obeyed: a reply naming another host sent our data there, and port 65432 was
// redirected to 127.0.0.1:30000. The data now always goes to the control connection's peer.
TEST(FtpDataChannel, PassiveDataGoesToTheControlPeerWhateverPasvNames) {
  const struct {
    const char* what;
    const char* host_fields;
    uint16_t port;
  } cases[] = {{"a foreign host", "10,99,99,99", 0}, {"port 65432", "127,0,0,1", 65432}};
  std::filesystem::path local = WriteTemp("pasv", "payload bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server("127.0.8.16");
    server.set_pasv_host(c.host_fields);
    server.set_pasv_port(c.port);
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    EXPECT_TRUE(client.PutFile(local, "/up/f.bin", true));
    EXPECT_EQ("payload bytes", server.stored());
  }
  std::filesystem::remove(local);
}

// The address is right in each reply, so the form alone causes the refusal: no parentheses, five
// fields, a field above 255, a letter, and port 0. A port is high * 256 + low, so 4,1 would be
// 1025.
TEST(FtpDataChannel, MalformedPasvRepliesFail) {
  for (const char* reply :
       {"227 Entering Passive Mode 127,0,8,17,4,1\r\n", "227 (127,0,8,17,4)\r\n",
        "227 (127,0,8,17,4,256)\r\n", "227 (127,0,8,17,x,1)\r\n", "227 (127,0,8,17,0,0)\r\n"}) {
    SCOPED_TRACE(reply);
    FakeFtpServer server("127.0.8.17");
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    server.On("PASV", reply);
    EXPECT_FALSE(client.OpenDataChannel());
  }
}

// PutFile used to ignore the final reply, so a server refusing the file read as success; then a
// final reply that came late (a 451 after 3 s) or never still counted as a finished upload.
TEST(FtpPutFile, FinalReplyAndSizeDecide) {
  const struct {
    const char* what;
    const char* verdict;
    uint32_t verdict_after_ms;
    const char* size_reply;  // null: the size the server holds
    bool ok;
  } cases[] = {
      {"226", "226 stored\r\n", 60, nullptr, true},
      {"552 disk full", "552 disk full\r\n", 60, nullptr, false},
      {"a 451 after 3 s", "451 local error\r\n", 3000, nullptr, false},
      {"a 226 after 3 s", "226 stored\r\n", 3000, nullptr, true},
      {"no final reply, SIZE shows the whole file", "", 60, nullptr, true},
      {"no final reply, SIZE shows no file", "", 60, "550 no such file\r\n", false},
      {"no final reply, no SIZE", "", 60, "502 not here\r\n", false},
      {"226, SIZE shows a short file", "226 stored\r\n", 60, "213 7\r\n", false},
      {"226, SIZE shows a longer file", "226 stored\r\n", 60, "213 11\r\n", false},
      {"226, no SIZE", "226 stored\r\n", 60, "502 not here\r\n", true},
      {"a 226 after 3 s, no SIZE", "226 stored\r\n", 3000, "502 not here\r\n", true},
  };
  std::filesystem::path local = WriteTemp("final", "0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server("127.0.8.18");
    server.On("STOR", [&](const std::string&) {
      FakeReply reply = server.ReceiveData(c.verdict);
      // Delays the verdict after the data has been received, so the client must keep waiting once
      // its own sending is done.
      reply.pause_ms = c.verdict_after_ms;
      return reply;
    });
    // Left alone, the server answers SIZE from what it has stored, which here is the whole file.
    if (c.size_reply != nullptr) server.On("SIZE", c.size_reply);
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    EXPECT_EQ(c.ok, client.PutFile(local, "/up/f.bin", true));
    // The data arrives in full even in the failing cases, so the result depends on the replies
    // alone.
    EXPECT_EQ("0123456789", server.stored());
  }
  std::filesystem::remove(local);
}

// A remote file larger than the local one used to count as uploaded; it is now stored afresh.
TEST(FtpPutFile, ResumeSendsOnlyWhatTheServerLacks) {
  const struct {
    const char* what;
    uint64_t remote_size;    // what the server holds; 0 for nothing
    const char* size_reply;  // null: the server answers from what it holds
    bool ok;
    const char* stored;
    const char* transfer;  // null: fails before any data goes out
  } cases[] = {
      {"550: the whole file", 0, nullptr, true, "0123456789", "APPE f.bin"},
      {"213 4: the rest", 4, nullptr, true, "456789", "APPE f.bin"},
      {"as long as the local file: nothing", 10, nullptr, true, "", "APPE f.bin"},
      {"larger than the local file: afresh", 99999999999, nullptr, true, "0123456789",
       "STOR f.bin"},
      {"not a number: fails before APPE", 0, "213 ten\r\n", false, "", nullptr},
      {"refused otherwise: fails", 0, "501 no\r\n", false, "", nullptr},
  };
  std::filesystem::path local = WriteTemp("resume", "0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server("127.0.8.19");
    if (c.remote_size > 0) server.set_remote_size("f.bin", c.remote_size);
    if (c.size_reply != nullptr) server.On("SIZE", c.size_reply);
    CFtpClient client;
    ASSERT_TRUE(LogIn(client, server));
    EXPECT_EQ(c.ok, client.PutFile(local, "/up/f.bin", false));
    // Holds what this transfer delivered, not the complete remote file.
    EXPECT_EQ(c.stored, server.stored());
    const std::vector<std::string> commands = server.commands();
    if (c.transfer == nullptr) {
      EXPECT_EQ("SIZE f.bin", commands.back());
    } else {
      // The size asked, the data sent, and the whole file confirmed.
      EXPECT_EQ((std::vector<std::string>{"SIZE f.bin", c.transfer, "SIZE f.bin"}),
                After(commands, commands.size() - 3));
    }
    if (c.ok) {
      // Bytes already on the server count as done, so a resumed upload reaches 100 as well, even
      // one with nothing left to send.
      EXPECT_EQ(100, client.transfer_percent());
    }
  }
  std::filesystem::remove(local);
}

// A data connection the server stopped reading used to block the upload for as long as the
// server kept it open, Abort included.
TEST(FtpPutFile, StalledUploadEndsOnAbortOrAfterTheNoProgressBound) {
  const struct {
    const char* what;
    uint32_t abort_after_ms;  // 0: no abort
    uint32_t stall_ms;
    uint32_t at_least_ms;
    uint32_t at_most_ms;
  } cases[] = {
      {"Abort interrupts the blocked send", 300, kDataStallMs, 300, 2000},
      {"no progress for the bound", 0, 500, 500, 5000},
  };
  // Far more than socket buffers hold, so the send surely blocks.
  std::filesystem::path local = WriteTemp("stall", std::string(32 << 20, 's'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtpServer server("127.0.8.23");
    // The server holds the connection for 20 s, longer than both upper limits, so an end in time
    // must come from the client.
    server.On("STOR", [&](const std::string&) { return server.StallData(20000); });
    CFtpClient client;
    client.set_data_stall_ms(c.stall_ms);
    ASSERT_TRUE(LogIn(client, server));
    std::thread aborter;
    if (c.abort_after_ms > 0) {
      // PutFile blocks the test's own thread, so Abort has to come from another one. It uses the
      // client by reference and must be joined before the client goes away.
      aborter = std::thread([&] {
        platform::SleepMillis(c.abort_after_ms);
        client.Abort();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.PutFile(local, "/up/f.bin", true));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // Destroying a thread that is still joinable ends the program, so the join stands before the
    // end of the loop body; the case without an abort has no thread to join.
    if (aborter.joinable()) aborter.join();
    EXPECT_GE(took, c.at_least_ms);
    EXPECT_LT(took, c.at_most_ms);
    // Some bytes went out but not all 32 MiB, which shows that the send was really stuck in the
    // middle.
    EXPECT_GT(client.transferred_bytes(), 0u);
    EXPECT_LT(client.transferred_bytes(), 32u << 20);
  }
  std::filesystem::remove(local);
}

TEST(FtpGetFile, RestartsAtTheLocalSize) {
  FakeFtpServer server("127.0.8.20");
  server.On("SIZE", "213 10\r\n");
  // Sends these six bytes whatever offset REST names; the four already in the local file and these
  // make the 10 that SIZE announced.
  server.set_download("456789");
  std::filesystem::path local = WriteTemp("get", "0123");
  CFtpClient client;
  ASSERT_TRUE(LogIn(client, server));
  EXPECT_TRUE(client.GetFile("/up/f.bin", local, false));
  std::ifstream in(local, std::ios::binary);
  EXPECT_EQ("0123456789", std::string(std::istreambuf_iterator<char>(in), {}));
  std::vector<std::string> commands = server.commands();
  EXPECT_EQ((std::vector<std::string>{"SIZE f.bin", "REST 4", "RETR f.bin"}),
            After(commands, commands.size() - 3));
  std::filesystem::remove(local);

  // Without a local file the offset is 0; a short answer fails and keeps what came.
  server.set_download("0123");
  // Only 4 of the 10 announced bytes come, so the call fails, but they stay on disk and a later
  // call can go on from offset 4.
  EXPECT_FALSE(client.GetFile("/up/f.bin", local, false));
  // REST stands just before RETR, so it is the last command but one.
  EXPECT_EQ("REST 0", server.commands()[server.commands().size() - 2]);
  std::ifstream short_in(local, std::ios::binary);
  EXPECT_EQ("0123", std::string(std::istreambuf_iterator<char>(short_in), {}));
  std::filesystem::remove(local);
}

TEST(FtpDataChannel, ReceiveListingCutsFields) {
  FakeFtpServer server("127.0.8.21");
  // Covers both line ends, runs of spaces, an empty line and a last line without an end. Eight
  // fields are cut at spaces and the ninth takes the rest, which keeps "my dir" whole. The empty
  // line gives no row, and a short line keeps the fields it has.
  server.set_download(
      "drwxr-xr-x 2 user group 4096 Jan 01 12:00 my dir\r\n"
      "-rw-r--r--  1 user  group  10 Feb  2 2020 a.txt\n"
      "\r\n"
      "short line");
  CFtpClient client;
  ASSERT_TRUE(LogIn(client, server));
  // The data connection has to stand before LIST is sent, because the server delivers the listing
  // over it.
  ASSERT_TRUE(client.OpenDataChannel());
  ASSERT_GT(client.SendCommand("LIST"), 0);
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(client.data_channel()->ReceiveListing(&rows));
  using Row = std::vector<std::string>;
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ((Row{"drwxr-xr-x", "2", "user", "group", "4096", "Jan", "01", "12:00", "my dir"}),
            rows[0]);
  EXPECT_EQ((Row{"-rw-r--r--", "1", "user", "group", "10", "Feb", "2", "2020", "a.txt"}), rows[1]);
  EXPECT_EQ((Row{"short", "line"}), rows[2]);
  // Takes the final reply to LIST, so that it is not mistaken for the answer to the next command.
  EXPECT_TRUE(client.WaitReply());

  // A listing past the bound is no listing, whatever came before the bound.
  server.set_download(std::string(kListingLimit + 1, 'x'));
  ASSERT_TRUE(client.OpenDataChannel());
  ASSERT_GT(client.SendCommand("LIST"), 0);
  rows.clear();
  EXPECT_FALSE(client.data_channel()->ReceiveListing(&rows));
  EXPECT_TRUE(rows.empty());
}

TEST(FtpClient, QuitAndServerCloseEndTheConnection) {
  FakeFtpServer server("127.0.8.22");
  CFtpClient client;
  ASSERT_TRUE(LogIn(client, server));
  client.Quit();
  EXPECT_FALSE(client.IsConnected());
  // Sending on a closed connection returns 0 like a refused line, so callers need just one check.
  EXPECT_EQ(0, client.SendCommand("NOOP"));

  server.On("NOOP", [](const std::string&) { return FakeReply{{"421 going away\r\n"}, true}; });
  // The same client can log in again after Quit; the server counts this as its second connection.
  ASSERT_TRUE(LogIn(client, server));
  ASSERT_GT(client.SendCommand("NOOP"), 0);
  EXPECT_TRUE(client.WaitReply());
  // The closing of the connection may be noticed later than the 421 itself, so the state is polled
  // for up to about 2 s.
  for (int i = 0; i < 100 && client.IsConnected(); ++i) platform::SleepMillis(20);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(2, server.connections());
}

}  // namespace
}  // namespace solvane::ftp
