// The FTP client against real servers from Debian: pyftpdlib and vsftpd.
#include "tests/support/ftp_real_server.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/ftp/ftp_task_client.h"
#include "solvane/platform/tick.h"

namespace solvane::ftp {
namespace {

using testing::FtpServerKind;
using testing::FtpServerOptions;
using testing::RealFtpServer;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 0x12345678;
  for (char& c : bytes) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RealServerTest : public ::testing::TestWithParam<FtpServerKind> {
 protected:
  // Each test gets its own loopback address: `octet` plus 100 for vsftpd.
  void Start(int octet, FtpServerOptions options = {}) {
    int last = octet + (GetParam() == FtpServerKind::kVsftpd ? 100 : 0);
    server_ =
        std::make_unique<RealFtpServer>(GetParam(), "127.0.8." + std::to_string(last), options);
    ASSERT_TRUE(server_->started()) << server_->name() << " did not start";
    local_ = server_->up_dir().parent_path().parent_path() / "local";
    std::filesystem::create_directories(local_);
  }
  bool LogIn(CFtpClient& client) {
    return client.Login(server_->host(), server_->port(), server_->user(), server_->password(), "");
  }
  std::filesystem::path Local(const std::string& name, const std::string& bytes) {
    std::ofstream(local_ / name, std::ios::binary) << bytes;
    return local_ / name;
  }

  std::unique_ptr<RealFtpServer> server_;
  std::filesystem::path local_;
};

TEST_P(RealServerTest, LogsInMakesDirsStoresAndFetches) {
  Start(30);
  CFtpClient client;
  ASSERT_TRUE(LogIn(client));
  EXPECT_EQ(kSystemUnix, client.system_type());
  client.NegotiateUtf8();
  // pyftpdlib 1.5.7 answers OPTS UTF8 ON with 501; vsftpd accepts it.
  EXPECT_EQ(GetParam() == FtpServerKind::kVsftpd, client.utf8_mode());
  EXPECT_TRUE(client.MakeDir("/up/d"));
  EXPECT_TRUE(client.MakeDir("/up/d"));  // exists: 550
  EXPECT_TRUE(std::filesystem::is_directory(server_->up_dir() / "d"));

  const std::string bytes = Pattern(300 * 1000);
  EXPECT_TRUE(client.PutFile(Local("a.bin", bytes), "/up/d/a.bin", true));
  EXPECT_EQ(100, client.transfer_percent());
  EXPECT_EQ(bytes.size(), client.transferred_bytes());
  EXPECT_EQ(bytes, ReadAll(server_->up_dir() / "d" / "a.bin"));

  // A download into an existing partial file restarts at its size.
  Local("b.bin", bytes.substr(0, 70000));
  EXPECT_TRUE(client.GetFile("/up/d/a.bin", local_ / "b.bin", false));
  EXPECT_EQ(bytes, ReadAll(local_ / "b.bin"));
  EXPECT_EQ(100, client.transfer_percent());

  // Non-ASCII names travel as UTF-8 (the SDK's code page here is UTF-8).
  EXPECT_TRUE(client.PutFile(Local("c.bin", "x"), "/up/d/\xe8\x8a\x82\xe7\x9b\xae.bin", true));
  EXPECT_EQ("x", ReadAll(server_->up_dir() / "d" / "\xe8\x8a\x82\xe7\x9b\xae.bin"));

  EXPECT_FALSE(client.GetFile("/up/d/missing.bin", local_ / "m.bin", true));
  client.Quit();
  EXPECT_FALSE(client.IsConnected());
}

TEST_P(RealServerTest, ActiveModeAndListing) {
  Start(31);
  CFtpClient client;
  ASSERT_TRUE(LogIn(client));
  client.set_data_mode(kActiveMode);
  const std::string bytes = Pattern(100 * 1000);
  EXPECT_TRUE(client.PutFile(Local("a.bin", bytes), "/up/a.bin", true));
  EXPECT_EQ(bytes, ReadAll(server_->up_dir() / "a.bin"));
  EXPECT_TRUE(client.GetFile("/up/a.bin", local_ / "back.bin", true));
  EXPECT_EQ(bytes, ReadAll(local_ / "back.bin"));

  client.set_data_mode(kPassiveMode);
  ASSERT_TRUE(client.ChangeDir("/up"));
  ASSERT_TRUE(client.OpenDataChannel());
  ASSERT_GT(client.SendCommand("LIST"), 0);
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(client.data_channel()->ReceiveListing(&rows));
  ASSERT_EQ(1u, rows.size());
  ASSERT_EQ(9u, rows[0].size());
  EXPECT_EQ("100000", rows[0][4]);
  EXPECT_EQ("a.bin", rows[0][8]);
}

TEST_P(RealServerTest, AbortedUploadResumesToAnIdenticalFile) {
  // The first server reads slowly, so the upload is surely under way when Abort comes; the
  // file is larger than what socket buffers absorb. pyftpdlib throttles in bursts of the limit.
  const bool vsftpd = GetParam() == FtpServerKind::kVsftpd;
  Start(32, FtpServerOptions{.read_limit = (vsftpd ? 4u : 1u) * 1000 * 1000});
  const std::string bytes = Pattern(24 * 1000 * 1000);
  std::filesystem::path source = Local("big.bin", bytes);
  const std::filesystem::path on_server = server_->up_dir() / "big.bin";
  {
    CFtpClient client;
    ASSERT_TRUE(LogIn(client));
    // Abort once the server has written part of the file: what the client has sent may still
    // sit in socket buffers, and an aborted connection can lose it.
    std::thread aborter([&] {
      for (int i = 0; i < 10000; ++i) {
        std::error_code ec;
        if (client.transferred_bytes() >= 1000 * 1000 &&
            std::filesystem::file_size(on_server, ec) > 0 && !ec) {
          break;
        }
        platform::SleepMillis(1);
      }
      client.Abort();
    });
    EXPECT_FALSE(client.PutFile(source, "/up/big.bin", true));
    aborter.join();
    EXPECT_EQ(100, client.transfer_percent());
    for (int i = 0; i < 500 && client.IsConnected(); ++i) platform::SleepMillis(20);
    EXPECT_FALSE(client.IsConnected());
  }
  // The server writes what it received after the data connection closed: wait until the
  // interrupted file has stopped growing.
  uintmax_t last = 0;
  for (int i = 0, still = 0; i < 500 && still < 10; ++i) {
    platform::SleepMillis(20);
    std::error_code ec;
    const uintmax_t now = std::filesystem::file_size(on_server, ec);
    still = !ec && now > 0 && now == last ? still + 1 : 0;
    last = ec ? 0 : now;
  }
  const std::filesystem::path partial_path = local_ / "partial.bin";
  std::filesystem::copy_file(on_server, partial_path);
  const uint64_t partial = std::filesystem::file_size(partial_path);
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, bytes.size());

  // The resume runs on a server without the limit, holding the interrupted file.
  RealFtpServer fast(GetParam(), "127.0.8." + std::to_string(vsftpd ? 134 : 34));
  ASSERT_TRUE(fast.started());
  std::filesystem::copy_file(partial_path, fast.up_dir() / "big.bin");
  std::filesystem::permissions(fast.up_dir() / "big.bin", std::filesystem::perms::all);
  CFtpClient client;
  ASSERT_TRUE(client.Login(fast.host(), fast.port(), fast.user(), fast.password(), ""));
  EXPECT_TRUE(client.PutFile(source, "/up/big.bin", false));
  EXPECT_EQ(bytes.size() - partial, client.transferred_bytes());
  EXPECT_EQ(bytes, ReadAll(fast.up_dir() / "big.bin"));
}

TEST_P(RealServerTest, RunStopsWithTasksLeftWhenTheServerHasClosed) {
  Start(33, FtpServerOptions{.idle_timeout = 1});
  CFtpTaskClient client;
  ASSERT_TRUE(LogIn(client));
  ASSERT_TRUE(client.AddTask(nullptr, "/up/one", kTaskMakeRemoteDir));
  ASSERT_TRUE(client.AddTask(nullptr, "/up/two", kTaskMakeRemoteDir));
  // vsftpd drops the idle connection; pyftpdlib closes its connections as it stops.
  const bool vsftpd = GetParam() == FtpServerKind::kVsftpd;
  if (!vsftpd) server_->Stop();
  for (int i = 0; i < 500 && client.IsConnected(); ++i) platform::SleepMillis(20);
  ASSERT_FALSE(client.IsConnected());
  // Run used to report success here, with both tasks still queued.
  EXPECT_FALSE(client.Run());
  EXPECT_EQ(2u, client.Tasks().size());
  if (!vsftpd) return;

  ASSERT_TRUE(LogIn(client));
  EXPECT_TRUE(client.Run());
  EXPECT_TRUE(client.Tasks().empty());
  EXPECT_TRUE(std::filesystem::is_directory(server_->up_dir() / "two"));
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest,
                         ::testing::Values(FtpServerKind::kPyftpdlib, FtpServerKind::kVsftpd),
                         [](const auto& param_info) {
                           return param_info.param == FtpServerKind::kVsftpd ? "vsftpd"
                                                                             : "pyftpdlib";
                         });

}  // namespace
}  // namespace solvane::ftp
