// The virtual card's configuration file and its request log, as host programs use them.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "solvane.h"

#include "solvane/protocol/card_session.h"
#include "tools/cardsim/card.h"
#include "tools/cardsim/config.h"

namespace solvane::cardsim {
namespace {

// The process id at the end keeps two test programs running at once from writing the same file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + name + std::to_string(::getpid());
}

TEST(CardConfig, ReadsTheJsonFileAndFlagsOnTop) {
  const std::string path = TempPath("card.json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ParseCardFlags opens it.
  std::ofstream(path)
      << R"({"address": "127.0.3.50", "identifier": "00112233445566778899aabbccddeeff",
      "name": "Lobby", "controller_type": "0x0458",
      "keys": {"Volume": 9, "FirmwareVersion": {"text": "100"}, "IPAddress": "10.0.0.9"},
      "storages": [{"name": "sd", "total": 1048576, "free": 524288}]})";
  CardConfig config;
  std::string error;
  // The file gives Volume the number 9 and the later --key flag replaces it with the text "loud",
  // which the check on Volume below expects.
  ASSERT_TRUE(ParseCardFlags({"--config", path, "--key", "Volume=text:loud", "--restart-ms", "250"},
                             &config, &error))
      << error;
  EXPECT_EQ(250u, config.restart_ms);
  std::remove(path.c_str());
  EXPECT_EQ("127.0.3.50", config.address);
  EXPECT_EQ(0x00, config.state.identifier[0]);
  // The 32 hex digits become 16 bytes in the order written: the first pair, 00, lands at index 0
  // and the last, ff, at index 15.
  EXPECT_EQ(0xFF, config.state.identifier[15]);
  EXPECT_EQ('L', config.state.name[0]);
  EXPECT_EQ(0, config.state.name[5]);
  EXPECT_EQ(0x0458, config.state.controller_type);
  EXPECT_EQ(KeyValue{std::string("loud")}, config.state.keys["Volume"]);
  // The {"text": "100"} form keeps digits as text, where a bare 9 in the file is a number.
  EXPECT_EQ(KeyValue{std::string("100")}, config.state.keys["FirmwareVersion"]);
  EXPECT_EQ(KeyValue{std::string("10.0.0.9")}, config.state.keys["IPAddress"]);
  ASSERT_EQ(1u, config.state.storages.size());
  EXPECT_EQ(524288u, config.state.storages[0].free_bytes);

  // In turn: an unknown flag, an identifier of one byte instead of 16, a type one past the largest
  // 16-bit value, a flag with no value after it, a storage with one number instead of two, and a
  // delay that is not a number.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bogus"},
                                              {"--id", "00"},
                                              {"--type", "0x10000"},
                                              {"--address"},
                                              {"--storage", "sd:12"},
                                              {"--restart-ms", "soon"}}) {
    EXPECT_FALSE(ParseCardFlags(bad, &config, &error)) << bad[0];
  }
}

TEST(Card, LogsEveryRequestAsAJsonLine) {
  const std::string path = TempPath("requests.jsonl");
  CardConfig config;
  config.address = "127.0.3.51";
  config.udp = false;
  config.record_file = path;
  Card card(config);
  ASSERT_EQ(0, card.Start());
  ASSERT_EQ(RESULT_OK, protocol::RunCardCommand("127.0.3.51",
                                                [](protocol::CClientPeer&) { return RESULT_OK; }));
  // The card is stopped before its log is read, so the file is not read while the card is still
  // running.
  card.Stop();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());
  // The callback sends nothing, so the three lines are the controller type query 3/10, the login
  // 7/1 and the logout 7/2.
  ASSERT_EQ(3u, lines.size());
  // 65534 is 0xFFFE, the unknown controller type: the first request goes out before the card has
  // told its own.
  EXPECT_NE(std::string::npos, lines[0].find("\"group\":3,\"code\":10,\"long\":false,"
                                             "\"controller_type\":65534"));
  EXPECT_NE(std::string::npos, lines[1].find("\"transport\":\"tcp\",\"from\":\""));
  EXPECT_NE(std::string::npos, lines[2].find("\"group\":7,\"code\":2,"));
  EXPECT_NE(std::string::npos, lines[2].find("\"payload\":\"\"}"));
}

}  // namespace
}  // namespace solvane::cardsim
