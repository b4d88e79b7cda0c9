// The server-mode exports against the virtual card connected to the SDK's listener: what each
// sends, byte for byte, over the card's own connection, and what it writes back.
#include <cstring>
#include <ctime>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_card_fixture.h"
#include "server_fixtures.h"
#include "solvane/device/card_sequences.h"
#include "solvane/platform/tick.h"
#include "solvane/sdk/settings.h"
#include "tools/cardsim/card.h"

namespace solvane::server {
namespace {

using testing::kId;
using testing::WaitFor;
using ServerExports = testing::ServerWithCards;

using cardsim::Behaviour;
using cardsim::Bytes;
using cardsim::Card;
using cardsim::CardConfig;
using Commands = std::vector<std::string>;
using testing::CardFor;

// Runs the server exports against virtual cards that connect to the fixture's listener, then
// compares returned values, recorded requests and the card's own state. An export finds its card
// by the 16-byte identifier, logs in with 7/1, sends its commands and normally logs out with 7/2,
// leaving the connection open. A card must therefore be listed before it can be called, and the
// tests wait for that after a start or a reconnect. Later tests cover failed logins, dropped
// sessions, the card list, restarting the listener and concurrent calls.
TEST_F(ServerExports, QueriesRunOverTheCardsConnectionWithoutATypeQuery) {
  Card& card = StartCard("127.0.6.1");
  char server[128] = {};
  uint16_t port = 0;
  ASSERT_EQ(RESULT_OK, Server_GetModeinfo(kId, server, &port));
  EXPECT_STREQ("10.9.8.7", server);
  EXPECT_EQ(0x2345, port);

  uint8_t id[16] = {}, connect_mode = 0;
  char card_ip[128] = {}, mask[128] = {}, gateway[128] = {};
  ASSERT_EQ(RESULT_OK, Server_GetNetinfo(kId, id, card_ip, mask, gateway, &connect_mode));
  const uint8_t expected_id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(0, std::memcmp(expected_id, id, 16));
  EXPECT_STREQ("127.0.6.1", card_ip);
  EXPECT_STREQ("255.0.0.0", mask);
  EXPECT_STREQ("127.0.0.1", gateway);
  EXPECT_EQ(1, connect_mode);

  uint16_t type = 0, width = 0, height = 0;
  ASSERT_EQ(RESULT_OK, Server_GetScreeninfo(kId, &type, &width, &height));
  EXPECT_EQ(0x0358, type);
  EXPECT_EQ(256, width);
  EXPECT_EQ(128, height);

  char firmware_time[128] = {}, version[128] = {};
  ASSERT_EQ(RESULT_OK, Server_GetFirmwareinfo(kId, firmware_time, version));
  EXPECT_STREQ("2026-11-30 08:00", firmware_time);
  EXPECT_STREQ("v7.1", version);

  uint8_t brightness_mode = 0, values[48] = {};
  ASSERT_EQ(RESULT_OK, Server_GetBrightness(kId, &brightness_mode, values));
  EXPECT_EQ(1, brightness_mode);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(i, values[i]) << i;

  uint8_t volume = 0, power = 0;
  ASSERT_EQ(RESULT_OK, Server_GetVolume(kId, &volume));
  ASSERT_EQ(RESULT_OK, Server_GetOnoff(kId, &power));
  EXPECT_EQ(9, volume);
  EXPECT_EQ(1, power);

  const Commands commands = card.Commands();
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "3/10"));
  // Seven exports ran above, and each logs in and out once however many keys it reads.
  EXPECT_EQ(7, std::count(commands.begin(), commands.end(), "7/1"));
  EXPECT_EQ(7, std::count(commands.begin(), commands.end(), "7/2"));
  EXPECT_EQ((Commands{"7/1", "3/16", "7/2"}),
            Commands(commands.end() - 3, commands.end()));  // the power query
  EXPECT_EQ(1u, card.server_connections());                 // the connection stays open throughout
}

// A virtual card started in server mode used to answer "unknown key" when asked where it
// connects to.
TEST_F(ServerExports, AVirtualCardInServerModeNamesItsServer) {
  // With these keys erased the card has no stored answer to give, so the address and port it
  // reports must come from its connection settings.
  CardConfig config = CardFor("127.0.6.14", port_);
  for (const char* key : {"Client_mode", "ServerIPAddress", "ServerPort"}) {
    config.state.keys.erase(key);
  }
  cards_.push_back(std::make_unique<Card>(config));
  ASSERT_EQ(0, cards_.back()->Start());
  ASSERT_TRUE(WaitUntilListed(kId));
  char server[128] = {};
  uint16_t port = 0;
  ASSERT_EQ(RESULT_OK, Server_GetModeinfo(kId, server, &port));
  EXPECT_STREQ("127.0.0.1", server);
  EXPECT_EQ(port_, port);
}

// Each multi-query export is made to fail partway, to show which outputs are already written by
// then and which keep their old contents.
TEST_F(ServerExports, OutputsStayUntouchedPastTheFirstFailure) {
  Card& card = StartCard("127.0.6.2");
  // The reason code is read from the card rather than written out, so the test follows whatever
  // the card is set to answer.
  const uint16_t unknown_key = card.State().unknown_key_reason;
  card.Mutate([](cardsim::CardState& s) {
    s.keys.erase("ServerPort");
    s.keys.erase("GateWay");
    // In mode 0 one brightness value is fetched instead of 48, which is why values[1] keeps its
    // 0xEE fill below.
    s.keys["BrightnessAdjMode"] = int32_t{0};
    // Eight hex digits in mixed case give four bytes, AA BB CC DD; the other twelve become zero.
    s.keys["ControllerID"] = std::string("AABBccdd");
  });
  char server[128] = {};
  uint16_t port = 0xEEEE;
  EXPECT_EQ(unknown_key, Server_GetModeinfo(kId, server, &port));
  // The address was answered before the port query failed, so it stays in the output.
  EXPECT_STREQ("10.9.8.7", server);
  EXPECT_EQ(0, port);  // a failed port query stores 0

  uint8_t brightness_mode = 0xEE, values[48];
  std::memset(values, 0xEE, sizeof values);
  ASSERT_EQ(RESULT_OK, Server_GetBrightness(kId, &brightness_mode, values));
  EXPECT_EQ(0, brightness_mode);
  EXPECT_EQ(200, values[0]);
  EXPECT_EQ(0xEE, values[1]);

  uint8_t id[16], connect_mode = 0;
  std::memset(id, 0xEE, sizeof id);
  char card_ip[128] = {}, mask[128] = {}, gateway[128] = "untouched";
  EXPECT_EQ(unknown_key, Server_GetNetinfo(kId, id, card_ip, mask, gateway, &connect_mode));
  EXPECT_STREQ("untouched", gateway);
  // The identifier is not stored when the gateway query fails, although the caller passed it
  // first.
  EXPECT_EQ(0xEE, id[0]);
  card.SetKey("GateWay", std::string("127.0.0.1"));
  ASSERT_EQ(RESULT_OK, Server_GetNetinfo(kId, id, card_ip, mask, gateway, &connect_mode));
  const uint8_t short_id[16] = {0xAA, 0xBB, 0xCC, 0xDD};  // missing pairs give zeros
  EXPECT_EQ(0, std::memcmp(short_id, id, 16));
}

TEST_F(ServerExports, ControlsSendTheirExactPayloads) {
  Card& card = StartCard("127.0.6.3");
  // 300 is 0x12C and one byte is sent, so the card receives 0x2C, which is 44, and no range error
  // is returned.
  ASSERT_EQ(RESULT_OK, Server_SetVolume(kId, 300));
  EXPECT_EQ(Bytes{44}, PayloadOf(card, 3, 17));
  EXPECT_EQ(44, IntKey(card, "Volume"));

  uint8_t table[96];
  for (int i = 0; i < 96; ++i) table[i] = static_cast<uint8_t>(i * 3);
  // The mode is cut to its low byte too: 0x101 arrives as 1, followed by the 96 table bytes
  // unchanged, 97 in total.
  ASSERT_EQ(RESULT_OK, Server_AdjustBrightness(kId, 0x101, table));
  Bytes brightness = PayloadOf(card, 3, 5);
  ASSERT_EQ(97u, brightness.size());
  EXPECT_EQ(1, brightness[0]);
  EXPECT_EQ(0, std::memcmp(table, &brightness[1], 96));

  ASSERT_EQ(RESULT_OK, Server_CloseScreen(kId));
  EXPECT_EQ(0, IntKey(card, "OnOffStatus"));
  ASSERT_EQ(RESULT_OK, Server_OpenScreen(kId));
  EXPECT_EQ(1, IntKey(card, "OnOffStatus"));
  // The last request is the logout, so the open command is the one before it.
  EXPECT_EQ(Bytes{1}, card.Requests()[card.Requests().size() - 2].payload);

  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(RESULT_OK, Server_TimeCorrect(kId));
  const Bytes clock = PayloadOf(card, 3, 2);
  ASSERT_EQ(8u, clock.size());
  std::tm sent{};
  // The year travels low byte first: 2026 is 0x07EA, sent as EA 07. std::tm counts years from 1900
  // and months from 0, hence both subtractions.
  sent.tm_year = (clock[0] | clock[1] << 8) - 1900;
  sent.tm_mon = clock[2] - 1;
  sent.tm_mday = clock[3];
  sent.tm_hour = clock[4];
  sent.tm_min = clock[5];
  sent.tm_sec = clock[6];
  // A negative value lets mktime work out daylight saving itself; a fixed 0 could put the result
  // an hour off in summer.
  sent.tm_isdst = -1;
  // Two seconds allow for the fraction lost to whole seconds and for the time the call takes.
  EXPECT_LE(std::abs(std::difftime(std::mktime(&sent), before)), 2.0);

  card.ClearRequests();
  // The card refuses 11/6, yet the export goes on to 128/3, logs out and returns OK, so a caller
  // can't learn of the refusal from the result.
  card.Script(11, 6, Behaviour::Refuse(0x55));
  EXPECT_EQ(RESULT_OK, Server_StopPlay(kId));
  EXPECT_EQ((Bytes{1, 0, 0}), PayloadOf(card, 11, 6));
  EXPECT_EQ((Commands{"7/1", "11/6", "128/3", "7/2"}), card.Commands());
}

TEST_F(ServerExports, ALoginFailureEndsTheCallWithNothingMoreSent) {
  Card& card = StartCard("127.0.6.4");
  // One flipped bit makes the card reject the login. No query follows and no logout either, since
  // no login was accepted.
  card.Mutate([](cardsim::CardState& s) { s.login_values.a[0] ^= 1; });
  uint8_t volume = 0xEE;
  EXPECT_EQ(card.State().bad_login_reason, Server_GetVolume(kId, &volume));
  EXPECT_EQ(0xEE, volume);
  EXPECT_EQ((Commands{"7/1"}), card.Commands());
}

TEST_F(ServerExports, CardsAreFoundByIdentifierOnly) {
  uint8_t other[16];
  std::memcpy(other, kId, 16);
  // Only the last bit differs, so a lookup that compared fewer than 16 bytes would wrongly find
  // the card.
  other[15] ^= 0x01;
  uint8_t volume = 0;
  EXPECT_EQ(RESULT_NO_CONNECTION, Server_GetVolume(kId, &volume));  // nobody connected yet
  StartCard("127.0.6.5");
  EXPECT_EQ(RESULT_NO_CONNECTION, Server_GetVolume(other, &volume));
  EXPECT_EQ(RESULT_OK, Server_GetVolume(kId, &volume));

  // A card that has not sent its first heartbeat answers to the all-zero identifier.
  CardConfig quiet = CardFor("127.0.6.6", port_, other);
  cards_.push_back(std::make_unique<Card>(quiet));
  cards_.back()->SetHeartbeats(false);
  ASSERT_EQ(0, cards_.back()->Start());
  ASSERT_TRUE(cards_.back()->WaitForServerConnections(1, 3000));
  // The card can count its connection before the host lists it, so the host's side is awaited as
  // well.
  ASSERT_TRUE(WaitFor([] { return Server_GetCardListEx(nullptr, 0) == 2; }));
  const uint8_t zero[16] = {};
  // A volume the first card doesn't have shows that the reply came from the quiet one.
  cards_.back()->SetKey("Volume", int32_t{33});
  EXPECT_EQ(RESULT_OK, Server_GetVolume(zero, &volume));
  EXPECT_EQ(33, volume);
}

TEST_F(ServerExports, ScreenSizeDropsTheSessionUntilTheCardIsBack) {
  Card& card = StartCard("127.0.6.7");
  ASSERT_EQ(RESULT_OK, Server_SetScreenSize(kId, 100, 50));
  // The list ends without 7/2: the session is given up instead of logged out, so the next call
  // finds no connection.
  EXPECT_EQ((Commands{"7/1", "10/1", "129/17", "128/3", "3/21", "3/5", "11/3", "5/4"}),
            card.Commands());
  // Four 16-bit values, low byte first: the requested 100 and 50, then 128 and 64.
  EXPECT_EQ((Bytes{100, 0, 50, 0, 128, 0, 64, 0}), PayloadOf(card, 3, 21));
  uint8_t volume = 0;
  EXPECT_EQ(RESULT_NO_CONNECTION, Server_GetVolume(kId, &volume));
  // Back after its restart, with a new connection and a first heartbeat.
  ASSERT_TRUE(card.WaitForServerConnections(2, 5000));
  // A new connection alone is not enough, because the identifier is matched only after the
  // heartbeat has arrived.
  ASSERT_TRUE(WaitUntilListed(kId));
  EXPECT_EQ(RESULT_OK, Server_GetVolume(kId, &volume));
}

TEST_F(ServerExports, ASizeTheModelRefusesKeepsTheSession) {
  Card& card = StartCard("127.0.6.8", kId, 0x0158);
  EXPECT_EQ(RESULT_BAD_SCREEN_SIZE, Server_SetScreenSize(kId, 385, 384));
  // The refusal comes after the card has been questioned but before 3/21, so no size reaches it
  // and the session stays usable.
  EXPECT_EQ((Commands{"7/1", "10/1", "129/17", "128/3"}), card.Commands());
  uint8_t volume = 0;
  EXPECT_EQ(RESULT_OK, Server_GetVolume(kId, &volume));
}

TEST_F(ServerExports, TheCardListReportsEveryConnectionInOrder) {
  uint8_t second[16];
  std::memcpy(second, kId, 16);
  second[0] = 0x01;
  StartCard("127.0.6.9");
  StartCard("127.0.6.10", second);
  CardListEntry entries[2] = {};
  // The return value is the number of connections, not of entries written: with room for one it
  // still returns 2 and leaves entries[1] zero.
  EXPECT_EQ(2, Server_GetCardListEx(entries, 1));
  EXPECT_EQ(0, std::memcmp(entries[0].card_id, kId, 16));
  EXPECT_EQ(0, std::memcmp(entries[1].card_id, std::array<uint8_t, 16>{}.data(), 16));
  // This form takes no capacity, so the caller's array must hold every connected card.
  ASSERT_EQ(2, Server_GetCardList(entries));
  EXPECT_EQ(0, std::memcmp(entries[1].card_id, second, 16));
  // The name is padded with zeros to 16 bytes: five letters and eleven zeros.
  EXPECT_EQ(0, std::memcmp(entries[1].card_name, "Lobby\0\0\0\0\0\0\0\0\0\0\0", 16));

  ServerCardDetails details[2] = {};
  ASSERT_EQ(2, Server_GetCardDetails(details, 2));
  EXPECT_EQ(1, details[0].registered);
  EXPECT_EQ(0x0358, details[0].controller_type);
  EXPECT_NE(0, details[0].peer_port);
  EXPECT_EQ('1', details[0].peer_ip[0]);
  EXPECT_LE(std::abs(details[1].connected_since - std::time(nullptr)), 10);
  EXPECT_LT(details[1].last_heard_ms_ago, 5000u);
  // The heartbeat reached the log.
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
      if (testing::ReadFile(f.path()).find("Lobbyheart\n\n") != std::string::npos) return true;
    }
    return false;
  }));
}

TEST_F(ServerExports, StartTwiceKeepsTheListenerAndATakenPortFails) {
  EXPECT_EQ(RESULT_OK, Server_Start(port_));
  // The second port is ignored while a listener runs. The cards below still connect to port_,
  // which proves it; the condition only keeps the number from passing 65535.
  EXPECT_EQ(RESULT_OK, Server_Start(port_ == 65535 ? 1 : port_ + 1));  // still the first
  StartCard("127.0.6.11");
  Server_Close();
  EXPECT_EQ(0, Server_GetCardListEx(nullptr, 0));
  uint8_t volume = 0;
  EXPECT_EQ(RESULT_NO_CONNECTION, Server_GetVolume(kId, &volume));
  // The port is taken by a socket of the test's: the failure leaves no listener behind.
  cards_.back()->Stop();
  // The card was stopped first, as it would otherwise try to reconnect and could reach this socket
  // instead.
  platform::Socket taken;
  ASSERT_EQ(0, taken.Open(platform::Socket::Type::kTcp));
  ASSERT_EQ(0, taken.EnableReuseAddress());  // the closed listener's connections linger
  ASSERT_EQ(0, taken.Bind(platform::Ipv4::Any(), port_));
  ASSERT_EQ(0, taken.Listen(1));
  // The system's own error number is returned, not one of the RESULT_ codes.
  EXPECT_EQ(EADDRINUSE, Server_Start(port_));
  EXPECT_EQ(0, Server_GetCardListEx(nullptr, 0));
  taken.Close();
  ASSERT_EQ(RESULT_OK, Server_Start(port_));
  StartCard("127.0.6.11");
}

// A command waiting for its reply while the host closed the listener used to use freed memory.
TEST_F(ServerExports, CloseWhileACommandWaitsEndsTheCommand) {
  Card& card = StartCard("127.0.6.12");
  // The volume query gets no reply, which holds the command in its wait while the listener closes.
  card.Script(3, 16, Behaviour::Silent());
  auto result = std::async(std::launch::async, [] {
    uint8_t volume = 0;
    return Server_GetVolume(kId, &volume);
  });
  // Closing before the query is sent would test a different path, so both requests must have
  // reached the card.
  ASSERT_TRUE(card.WaitForRequests(2, 3000));  // the login, then the unanswered query
  const uint32_t began = platform::TickCount();
  Server_Close();
  const int32_t r = result.get();
  // Either result is accepted, since it depends on where the closing catches the command.
  EXPECT_TRUE(r == RESULT_NO_REPLY || r == RESULT_NO_CONNECTION) << r;
  // Unsigned subtraction gives the right span even if the tick counter wraps in between.
  EXPECT_LT(platform::TickCount() - began, 5000u);
}

// Two commands for one card at once used to take each other's replies.
TEST_F(ServerExports, CommandsToOneCardTakeTurns) {
  Card& card = StartCard("127.0.6.13");
  std::vector<std::future<int32_t>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [] {
      uint8_t mode = 0, values[48] = {};
      return Server_GetBrightness(kId, &mode, values);
    }));
  }
  for (auto& c : calls) EXPECT_EQ(RESULT_OK, c.get());
  const Commands commands = card.Commands();
  EXPECT_EQ(4, std::count(commands.begin(), commands.end(), "7/2"));
  // In mode 1 a call reads the mode and 48 values, so it makes 1 + 49 + 1 = 51 requests and four
  // calls make 204.
  EXPECT_EQ(4u * 51, commands.size());  // login, 49 queries, logout each
}

}  // namespace
}  // namespace solvane::server
