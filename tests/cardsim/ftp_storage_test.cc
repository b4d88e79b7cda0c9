// The card's FTP service against the size of its storages: an upload that would take a storage
// past its free space is refused as by a full disk and leaves nothing of itself, the space
// answer follows what is stored and deleted, and clean-up and wipe give back space that uploads
// can take. The test speaks FTP line by line, so it sees every reply as the server sent it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/socket.h"
#include "solvane/protocol/card_session.h"
#include "solvane/protocol/exchange.h"
#include "solvane/util/bytes.h"
#include "tools/cardsim/card.h"

namespace solvane::cardsim {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t KB = 1024;
constexpr char kUser[] = "card";
constexpr char kPassword[] = "st0rage-pass";
constexpr char kFull[] = "452 Insufficient storage space in system.";

// One login on an FTP server. Every call waits a bounded time; a missing reply reads as "".
class FtpSession {
 public:
  bool Open(const std::string& address) {
    address_ = *platform::ParseIpv4(address);
    if (control_.Open(platform::Socket::Type::kTcp) != 0 ||
        control_.Connect(address_, 21, 2000) != 0 || !Final().starts_with("220")) {
      return false;
    }
    return Command(std::string("USER ") + kUser).starts_with("331") &&
           Command(std::string("PASS ") + kPassword).starts_with("230") &&
           Command("TYPE I").starts_with("200");
  }

  // The command's final reply.
  std::string Command(const std::string& line) {
    const std::string text = line + "\r\n";
    if (control_.Send({reinterpret_cast<const uint8_t*>(text.data()), text.size()}) != 0) {
      return "";
    }
    return Final();
  }

  // STOR or APPE of `data` over a passive connection, which is then closed: the preliminary
  // reply and the final one.
  std::vector<std::string> Upload(const std::string& command, const std::string& data) {
    const std::string preliminary = SendData(command, data);
    return {preliminary, Final()};
  }
  // Upload without waiting for the final reply: the preliminary one.
  std::string SendData(const std::string& command, const std::string& data) {
    const std::string pasv = Command("PASV");
    std::vector<int> fields;
    for (size_t at = pasv.find('('); at != std::string::npos && fields.size() < 6;
         at = pasv.find(',', at + 1)) {
      fields.push_back(std::atoi(pasv.c_str() + at + 1));
    }
    platform::Socket channel;
    if (fields.size() != 6 || channel.Open(platform::Socket::Type::kTcp) != 0 ||
        channel.Connect(address_, static_cast<uint16_t>(fields[4] * 256 + fields[5]), 2000) != 0) {
      return "no data connection after " + pasv;
    }
    const std::string preliminary = Command(command);
    // The server may close the data connection before it took everything: that send fails.
    (void)channel.Send({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, 5000);
    channel.Close();
    return preliminary;
  }

  // True when nothing arrives on the control connection for `ms`.
  bool QuietFor(uint32_t ms) {
    if (pending_.find("\r\n") != std::string::npos) return false;
    uint8_t buffer[1024];
    size_t got = 0;
    const int error = control_.Receive(buffer, ms, &got);
    pending_.append(reinterpret_cast<const char*>(buffer), error == 0 ? got : 0);
    return error == platform::kTimedOut;
  }

  // The next final reply line (multi-line replies end with "NNN ").
  std::string Final() {
    for (;;) {
      const size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        if (line.size() >= 4 && line[3] == ' ') return line;
        continue;
      }
      uint8_t buffer[1024];
      size_t got = 0;
      if (control_.Receive(buffer, 5000, &got) != 0 || got == 0) return "";
      pending_.append(reinterpret_cast<const char*>(buffer), got);
    }
  }

 private:
  platform::Ipv4 address_;
  platform::Socket control_;
  std::string pending_;
};

std::string Filler(size_t size) { return std::string(size, 'x'); }

// A card at `address` with its FTP service; "sd" is the working storage.
std::unique_ptr<Card> StartCard(const std::string& address, std::vector<Storage> storages) {
  CardConfig config;
  config.address = address;
  config.udp = false;
  config.ftp = true;
  config.ftp_user = kUser;
  config.ftp_password = kPassword;
  config.state.keys["work_path_at"] = std::string("sd");
  config.state.storages = std::move(storages);
  auto card = std::make_unique<Card>(config);
  EXPECT_EQ(0, card->Start()) << "the card at " << address << " could not start";
  return card;
}

// What the card's space answer (4/33) says is free on `storage`, in KB; -1 without an answer.
int64_t FreeKb(const std::string& address, const std::string& storage) {
  protocol::CClientPeer peer;
  if (protocol::OpenCardSession(peer, *platform::ParseIpv4(address)) != RESULT_OK) return -1;
  uint8_t name[10] = {};
  storage.copy(reinterpret_cast<char*>(name), sizeof name);
  uint8_t data[64];
  uint32_t n = 0;
  if (protocol::ExecuteQuery(peer, 4, 33, name, data, &n) != RESULT_OK || n < 12) return -1;
  return util::GetLe32(data + 8);
}

int64_t SizeOn(const Card& card, const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(fs::path(card.ftp_root()) / path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

TEST(CardFtpStorage, UploadsTakeTheFreeSpaceAndDeletesGiveItBack) {
  const std::string ip = "127.0.21.1";
  auto card = StartCard(ip, {{"sd", 1024 * KB, 256 * KB, 0}, {"flash", 1024 * KB, 512 * KB, 0}});
  FtpSession ftp;
  ASSERT_TRUE(ftp.Open(ip));
  ASSERT_TRUE(ftp.Command("CWD /sd").starts_with("250"));
  ASSERT_TRUE(ftp.Command("MKD folder").starts_with("257"));
  const struct {
    const char* command;
    size_t bytes;
    const char* reply;  // the final reply, or how it begins
    const char* file;   // under the FTP root
    int64_t file_size;  // afterwards; -1 when it is not there
    int64_t sd_free_kb;
  } steps[] = {
      {"STOR a.bin", 200 * KB, "226", "sd/a.bin", 200 * KB, 56},
      // Refused: the file the upload began is gone again.
      {"STOR b.bin", 100 * KB, kFull, "sd/b.bin", -1, 56},
      // Refused: the file keeps what it held before the append.
      {"APPE a.bin", 100 * KB, kFull, "sd/a.bin", 200 * KB, 56},
      {"STOR folder/c.bin", 56 * KB, "226", "sd/folder/c.bin", 56 * KB, 0},
      {"STOR d.bin", 1, kFull, "sd/d.bin", -1, 0},
      {"STOR e.bin", 0, "226", "sd/e.bin", 0, 0},
      // Another storage has room of its own and takes none of this one's.
      {"STOR /flash/f.bin", 300 * KB, "226", "flash/f.bin", 300 * KB, 0},
      {"DELE a.bin", 0, "250", "sd/a.bin", -1, 200},
      {"APPE folder/c.bin", 100 * KB, "226", "sd/folder/c.bin", 156 * KB, 100},
      {"DELE folder/c.bin", 0, "250", "sd/folder/c.bin", -1, 256},
      {"RMD folder", 0, "250", "sd/folder", -1, 256},
      {"STOR a.bin", 256 * KB, "226", "sd/a.bin", 256 * KB, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    const std::string verb = std::string(s.command).substr(0, 4);
    std::string reply;
    if (verb == "STOR" || verb == "APPE") {
      const std::vector<std::string> replies = ftp.Upload(s.command, Filler(s.bytes));
      ASSERT_EQ(2u, replies.size()) << replies.front();
      EXPECT_TRUE(replies[0].starts_with("1")) << replies[0];
      reply = replies[1];
    } else {
      reply = ftp.Command(s.command);
    }
    EXPECT_TRUE(reply.starts_with(s.reply)) << reply;
    EXPECT_EQ(s.file_size, SizeOn(*card, s.file));
    EXPECT_EQ(s.sd_free_kb, FreeKb(ip, "sd"));
  }
  EXPECT_EQ(212, FreeKb(ip, "flash"));
  // A refusal leaves the control connection in order.
  EXPECT_TRUE(ftp.Command("NOOP").starts_with("200"));
  card->Stop();
  EXPECT_EQ(0u, card->open_connections());
}

// The card's own requests move the limit the FTP service applies: the clean-up frees what it
// frees, the wipe empties what deliveries left, and a storage the host is told shrank takes
// less.
TEST(CardFtpStorage, CleanUpAndWipeGiveBackSpaceThatUploadsCanTake) {
  const std::string ip = "127.0.21.2";
  auto card = StartCard(ip, {{"sd", 1024 * KB, 100 * KB, 300 * KB}});
  FtpSession ftp;
  ASSERT_TRUE(ftp.Open(ip));
  ASSERT_TRUE(ftp.Command("CWD /sd/miravoqt/share").starts_with("250"));
  EXPECT_EQ(kFull, ftp.Upload("STOR clip.mp4", Filler(150 * KB)).back());

  protocol::CClientPeer peer;
  ASSERT_EQ(RESULT_OK, protocol::OpenCardSession(peer, *platform::ParseIpv4(ip)));
  const uint8_t clean[] = {2, 0, 0, 0, 0};
  ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(peer, 3, 29, clean));
  EXPECT_EQ(400, FreeKb(ip, "sd"));
  EXPECT_TRUE(ftp.Upload("STOR clip.mp4", Filler(150 * KB)).back().starts_with("226"));
  EXPECT_EQ(250, FreeKb(ip, "sd"));
  EXPECT_EQ(kFull, ftp.Upload("STOR big.mp4", Filler(900 * KB)).back());

  const uint8_t wipe[] = {0, 0};
  ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(peer, 128, 49, wipe));
  ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(peer, 3, 24, {}));
  EXPECT_EQ(-1, SizeOn(*card, "sd/miravoqt/share/clip.mp4"));
  EXPECT_TRUE(fs::is_directory(fs::path(card->ftp_root()) / "sd/miravoqt/share"));
  EXPECT_EQ(1024, FreeKb(ip, "sd"));
  EXPECT_TRUE(ftp.Upload("STOR big.mp4", Filler(900 * KB)).back().starts_with("226"));

  card->Mutate([](CardState& s) { s.storages[0].free_bytes = 950 * KB; });
  EXPECT_EQ(50, FreeKb(ip, "sd"));
  EXPECT_EQ(kFull, ftp.Upload("STOR more.mp4", Filler(51 * KB)).back());
  EXPECT_TRUE(ftp.Upload("STOR more.mp4", Filler(50 * KB)).back().starts_with("226"));
  card->Stop();
}

// The soak's faults: a restart closes what the service had open, and the faults it is given
// count from then on.
TEST(CardFtpStorage, RestartClosesTheServiceConnectionsAndPlaysTheNewFaults) {
  const std::string ip = "127.0.21.3";
  auto card = StartCard(ip, {{"sd", 16384 * KB, 8192 * KB, 0}});
  FtpSession before;
  ASSERT_TRUE(before.Open(ip));
  ASSERT_EQ(0, card->RestartFtp({.drop_after = 64 * KB, .drops = 1}));
  EXPECT_EQ("", before.Command("NOOP"));

  FtpSession after;
  ASSERT_TRUE(after.Open(ip));
  ASSERT_TRUE(after.Command("CWD /sd").starts_with("250"));
  EXPECT_TRUE(after.Upload("STOR a.bin", Filler(1024 * KB)).back().starts_with("426"));
  const int64_t kept = SizeOn(*card, "sd/a.bin");
  EXPECT_GE(kept, static_cast<int64_t>(64 * KB));
  EXPECT_LT(kept, static_cast<int64_t>(1024 * KB));
  EXPECT_TRUE(after.Upload("STOR a.bin", Filler(1024 * KB)).back().starts_with("226"));
  EXPECT_EQ(static_cast<int64_t>(1024 * KB), SizeOn(*card, "sd/a.bin"));
  // Every client line, across the restart.
  const std::vector<std::string> commands = card->FtpCommands();
  EXPECT_EQ(2, std::count(commands.begin(), commands.end(), "STOR a.bin"));
  EXPECT_EQ(2, std::count(commands.begin(), commands.end(), "PASS"));

  // A held final reply holds up every reply after it, in order.
  ASSERT_EQ(0, card->RestartFtp({.reply_delay_ms = 1500, .delayed_replies = 1}));
  FtpSession delayed;
  ASSERT_TRUE(delayed.Open(ip));
  EXPECT_TRUE(delayed.SendData("STOR /sd/b.bin", Filler(64 * KB)).starts_with("1"));
  EXPECT_TRUE(delayed.QuietFor(500));
  EXPECT_TRUE(delayed.Command("NOOP").starts_with("226"));
  EXPECT_TRUE(delayed.Final().starts_with("200"));
  EXPECT_TRUE(delayed.Upload("STOR /sd/c.bin", Filler(64 * KB)).back().starts_with("226"));
  card->Stop();
}

}  // namespace
}  // namespace solvane::cardsim
