// The cardsim program's server-mode and fleet flags, and their JSON keys.
#include "tools/cardsim/config.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace solvane::cardsim {
namespace {

// Feeds each server-mode flag a value unlike the others, so that a value landing in the wrong
// field shows up.
TEST(ServerFlags, SetTheServerModeFields) {
  CardConfig config;
  FleetOptions fleet;
  std::string error;
  ASSERT_TRUE(
      ParseProgramFlags({"--server", "127.0.0.1:9000", "--heartbeat-kind", "48", "--heartbeat-s",
                         "0.5", "--no-heartbeat-name", "--reconnect-ms", "250",
                         "--heartbeat-byte15", "0x97", "--heartbeat-values", "1,0x10,4294967295"},
                        &config, &fleet, &error))
      << error;
  EXPECT_EQ("127.0.0.1:9000", config.server);
  EXPECT_EQ(48, config.heartbeat_kind);
  // The flag takes seconds and fractions of them, the field holds milliseconds: 0.5 becomes 500.
  EXPECT_EQ(500u, config.heartbeat_ms);
  EXPECT_FALSE(config.heartbeat_name);
  EXPECT_EQ(250u, config.reconnect_ms);
  EXPECT_EQ(0x97, config.heartbeat_header_byte15);
  // One list may mix decimal and hexadecimal: 0x10 reads as 16. The third value is the largest a
  // uint32_t holds, so parsing through a signed 32-bit type would fail here.
  EXPECT_EQ((std::array<uint32_t, 3>{1, 16, 4294967295u}), config.heartbeat_values);
  // Without --fleet the count stays 0.
  EXPECT_EQ(0u, fleet.cards);

  // Parses into the config already filled above, so the second values must replace the first: 48
  // gives way to 65535 and 500 ms to 20000.
  ASSERT_TRUE(ParseProgramFlags({"--heartbeat-kind", "65535", "--heartbeat-s", "20"}, &config,
                                &fleet, &error));
  EXPECT_EQ(65535, config.heartbeat_kind);  // unknown kinds too, for the host's tests
  EXPECT_EQ(20000u, config.heartbeat_ms);
}

TEST(ServerFlags, FleetFlagsNeedAServerAndAnOrderedRange) {
  CardConfig config;
  FleetOptions fleet;
  std::string error;
  ASSERT_TRUE(ParseProgramFlags(
      {"--fleet", "10000", "--server", "127.0.0.1:9000", "--source", "127.0.0.254-127.0.1.1"},
      &config, &fleet, &error))
      << error;
  EXPECT_EQ(10000u, fleet.cards);
  ASSERT_EQ(4u, fleet.sources.size());  // across the third byte
  EXPECT_EQ("127.0.0.254", platform::FormatIpv4(fleet.sources[0]));
  EXPECT_EQ("127.0.1.1", platform::FormatIpv4(fleet.sources[3]));

  const std::vector<std::vector<std::string>> bad = {
      {"--server", "localhost:9000"},
      {"--server", "127.0.0.1"},
      {"--server", "127.0.0.1:0"},
      {"--server", "127.0.0.1:65536"},
      {"--heartbeat-kind", "65536"},
      {"--heartbeat-s", "0"},
      {"--heartbeat-s", "soon"},
      {"--heartbeat-values", "1,2"},
      {"--reconnect-ms", "-1"},
      {"--fleet", "10"},  // no server
      {"--fleet", "0", "--server", "127.0.0.1:9000"},
      {"--fleet", "2", "--server", "127.0.0.1:9000", "--source", "127.0.0.9-127.0.0.2"},
      {"--fleet", "2", "--server", "127.0.0.1:9000", "--source", "127.0.0.1-127.1.0.1"},
      {"--source", "127.0.0.1", "--server", "127.0.0.1:9000"},  // no fleet
  };
  for (const auto& args : bad) {
    // Fresh objects for each case: a server left over from an earlier one could satisfy the
    // --fleet entry that must fail for lacking it.
    CardConfig c;
    FleetOptions f;
    // The failure message reads two elements, so an entry added to `bad` needs at least two.
    EXPECT_FALSE(ParseProgramFlags(args, &c, &f, &error)) << args[0] << " " << args[1];
  }
}

TEST(ServerFlags, JsonKeysSetTheSameFields) {
  // The process id keeps test runs that share a temporary directory from overwriting each other's
  // file.
  const std::string path =
      std::string(::testing::TempDir()) + "server-card.json" + std::to_string(::getpid());
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before ReadCardJson opens it.
  std::ofstream(path) << R"({"server": "127.0.0.1:9001", "heartbeat_kind": 48,
      "heartbeat_s": 0.25, "heartbeat_name": false, "heartbeat_header_byte15": "0x95",
      "heartbeat_values": [7, 8, 9], "reconnect_ms": 300})";
  CardConfig config;
  std::string error;
  // The result is kept and the file removed before the assertion, which would otherwise return
  // early and leave the file behind.
  const bool read = ReadCardJson(path, &config, &error);
  std::remove(path.c_str());
  ASSERT_TRUE(read) << error;
  EXPECT_EQ("127.0.0.1:9001", config.server);
  EXPECT_EQ(48, config.heartbeat_kind);
  EXPECT_EQ(250u, config.heartbeat_ms);
  EXPECT_FALSE(config.heartbeat_name);
  // JSON has no hexadecimal numbers, so the key holds the string "0x95" and the reader has to
  // convert it.
  EXPECT_EQ(0x95, config.heartbeat_header_byte15);
  EXPECT_EQ((std::array<uint32_t, 3>{7, 8, 9}), config.heartbeat_values);
  EXPECT_EQ(300u, config.reconnect_ms);
}

TEST(DefaultKeys, AnswerEveryKeyTheQueriesReadAndKeepWhatWasGiven) {
  CardConfig config;
  FleetOptions fleet;
  std::string error;
  ASSERT_TRUE(
      ParseProgramFlags({"--address", "127.0.0.9", "--id", "00112233445566778899aabbccddeeff",
                         "--type", "0x0458", "--key", "Volume=9", "--storage", "emmc:1000:500"},
                        &config, &fleet, &error))
      << error;
  // Runs after parsing because defaults are derived from the parsed fields, such as the address
  // and the type, and must leave the given Volume=9 alone.
  AddDefaultKeys(&config);
  const auto& keys = config.state.keys;
  const struct {
    const char* key;
    KeyValue value;
  } derived[] = {
      {"Client_mode", 0},
      {"IPAddress", std::string("127.0.0.9")},
      {"ControllerID", std::string("00112233445566778899aabbccddeeff")},
      {"ControllerType", 0x0458},
      {"ConnectMode", 1},
      {"Volume", 9},                          // given, so kept
      {"work_path_at", std::string("emmc")},  // the one storage given
  };
  for (const auto& d : derived) {
    SCOPED_TRACE(d.key);
    // Asserted first because at() on a missing key would throw instead of naming it.
    ASSERT_EQ(1u, keys.count(d.key));
    EXPECT_EQ(d.value, keys.at(d.key));
  }
  // Every other key a query reads, by the name the SDK sends.
  for (const char* key : {"ServerIPAddress", "ServerPort", "SubNetMask", "GateWay", "ScreenWidth",
                          "ScreenHeight", "FirmwareTime", "FirmwareVersion", "BrightnessAdjMode",
                          "CurrentBrigtness", "HalfHourValue0", "HalfHourValue47", "OnOffStatus"}) {
    // Presence alone is checked, not the value. Names match letter for letter, so the spelling
    // CurrentBrigtness has to stay.
    EXPECT_EQ(1u, keys.count(key)) << key;
  }
  ASSERT_EQ(1u, config.state.storages.size());

  // A card in server mode says so, and where it connects.
  CardConfig server;
  // A new config, so no keys or storages of the first card carry over.
  ASSERT_TRUE(ParseProgramFlags({"--server", "127.0.0.1:9000"}, &server, &fleet, &error));
  AddDefaultKeys(&server);
  EXPECT_EQ(KeyValue{1}, server.state.keys.at("Client_mode"));
  // The one --server value is split into two keys, the address as a string and the port as the
  // number 9000.
  EXPECT_EQ(KeyValue{std::string("127.0.0.1")}, server.state.keys.at("ServerIPAddress"));
  EXPECT_EQ(KeyValue{9000}, server.state.keys.at("ServerPort"));
  // No --storage was given, so the single "sd" entry is the default; the count is asserted before
  // the element is read.
  ASSERT_EQ(1u, server.state.storages.size());
  EXPECT_EQ("sd", server.state.storages[0].name);
}

}  // namespace
}  // namespace solvane::cardsim
