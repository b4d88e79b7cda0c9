// The direct-mode query and control exports against the virtual card: what each sends, byte for
// byte, what it writes back, and what it leaves alone.
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/device/card_sequences.h"
#include "tools/cardsim/card.h"

namespace solvane::device {
namespace {

using cardsim::Behaviour;
using cardsim::Bytes;
using cardsim::Card;
using cardsim::CardConfig;
using Commands = std::vector<std::string>;

// A card configuration with a value for each key the queries read. Some values are wider than the
// output they end up in, so that the cut shows: port 0x12345 must come back as 0x2345, and
// half-hour value 0x105 as 5.
cardsim::CardConfig CardAt(const std::string& address, uint16_t controller_type = 0x0358) {
  CardConfig config;
  config.address = address;
  config.udp = false;
  config.state.controller_type = controller_type;
  auto& k = config.state.keys;
  k["Client_mode"] = int32_t{1};
  k["ServerIPAddress"] = std::string("10.9.8.7");
  k["ServerPort"] = int32_t{0x12345};  // the low 16 bits are the port
  k["ConnectMode"] = int32_t{1};
  k["IPAddress"] = std::string(address);
  k["SubNetMask"] = std::string("255.0.0.0");
  k["GateWay"] = std::string("127.0.0.1");
  k["ControllerID"] = std::string("00112233445566778899aabbccddeeff");
  k["ControllerType"] = int32_t{controller_type};
  k["ScreenWidth"] = int32_t{256};
  k["ScreenHeight"] = int32_t{128};
  k["FirmwareTime"] = std::string("2026-11-30 08:00");
  k["FirmwareVersion"] = std::string("v7.1");
  k["BrightnessAdjMode"] = int32_t{1};
  for (int i = 0; i < 48; ++i) k["HalfHourValue" + std::to_string(i)] = int32_t{i + 0x100};
  k["CurrentBrigtness"] = int32_t{200};
  k["Volume"] = int32_t{9};
  k["OnOffStatus"] = int32_t{1};
  return config;
}

// One card per test, each on its own address; restarts are acknowledged without the wait.
class NetExports : public ::testing::Test {
 protected:
  // Must run before anything else in a test, since it sets both the address and the card the other
  // helpers use. With the wait at 0, exports that restart the card return without waiting for it
  // to come back; restart_ms is how long the card itself stays away.
  void Start(const std::string& address, uint16_t type = 0x0358, uint32_t restart_ms = 0) {
    SetRestartWaitMillis(0);
    ip_ = address;
    CardConfig config = CardAt(address, type);
    config.restart_ms = restart_ms;
    card_ = std::make_unique<Card>(config);
    ASSERT_EQ(0, card_->Start());
  }
  void TearDown() override {
    if (card_) card_->Stop();
    SetRestartWaitMillis(13000);
  }
  // The payload of the one request with this command.
  Bytes PayloadOf(uint8_t group, uint8_t code) const {
    // Returns the first match, so a test that sends the same command twice has to call
    // ClearRequests in between or it would read the older payload.
    for (const auto& r : card_->Requests()) {
      if (r.group == group && r.code == code) return r.payload;
    }
    // ASSERT macros need a function returning void, so the failure is recorded here and an empty
    // payload returned. A test expecting an empty payload still fails through this record.
    ADD_FAILURE() << "no request " << int{group} << "/" << int{code};
    return {};
  }
  // A restarted card is back once it listens again.
  void WaitUntilUp() const {
    // Gives up after 200 polls of 10 ms, about 2 seconds, without reporting it; a longer restart
    // time in a test needs a higher bound.
    for (int i = 0; i < 200 && card_->restarting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int32_t IntKey(const std::string& name) const {
    // A key that is absent or holds text makes at() or std::get throw, which ends the test as
    // failed.
    return std::get<int32_t>(card_->State().keys.at(name));
  }
  const char* ip() const { return ip_.c_str(); }

  std::string ip_;
  std::unique_ptr<Card> card_;
};

TEST_F(NetExports, QueriesReadEveryValue) {
  Start("127.0.4.1");
  uint8_t mode = 0;
  char server[128] = {};
  uint16_t port = 0;
  ASSERT_EQ(RESULT_OK, Net_GetModeinfo(ip(), &mode, server, &port));
  EXPECT_EQ(1, mode);
  EXPECT_STREQ("10.9.8.7", server);
  EXPECT_EQ(0x2345, port);

  uint8_t id[16] = {}, address_mode = 0;
  char card_ip[128] = {}, mask[128] = {}, gateway[128] = {};
  ASSERT_EQ(RESULT_OK, Net_GetNetinfo(ip(), id, card_ip, mask, gateway, &address_mode));
  // The card stores the identifier as 32 hex digits; each pair becomes one byte, so "00112233..."
  // gives 0x00, 0x11, 0x22, 0x33.
  const uint8_t expected_id[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(0, std::memcmp(expected_id, id, 16));
  EXPECT_STREQ("127.0.4.1", card_ip);
  EXPECT_STREQ("255.0.0.0", mask);
  EXPECT_STREQ("127.0.0.1", gateway);
  EXPECT_EQ(1, address_mode);

  uint16_t type = 0, width = 0, height = 0;
  ASSERT_EQ(RESULT_OK, Net_GetScreeninfo(ip(), &type, &width, &height));
  EXPECT_EQ(0x0358, type);
  EXPECT_EQ(256, width);
  EXPECT_EQ(128, height);

  char firmware_time[128] = {}, version[128] = {};
  ASSERT_EQ(RESULT_OK, Net_GetFirmwareinfo(ip(), firmware_time, version));
  EXPECT_STREQ("2026-11-30 08:00", firmware_time);
  EXPECT_STREQ("v7.1", version);

  uint8_t brightness_mode = 0, values[48] = {};
  ASSERT_EQ(RESULT_OK, Net_GetBrightness(ip(), &brightness_mode, values));
  EXPECT_EQ(1, brightness_mode);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(i, values[i]) << i;  // low bytes of 0x100 + i

  uint8_t volume = 0, power = 0;
  ASSERT_EQ(RESULT_OK, Net_GetVolume(ip(), &volume));
  ASSERT_EQ(RESULT_OK, Net_GetOnoff(ip(), &power));
  EXPECT_EQ(9, volume);
  EXPECT_EQ(1, power);
  // Every query is the whole sequence on a connection of its own.
  const Commands commands = card_->Commands();
  // Seven exports were called above, so there are seven logins and seven logouts, however many
  // keys each export reads.
  EXPECT_EQ(7, std::count(commands.begin(), commands.end(), "7/1"));
  EXPECT_EQ(7, std::count(commands.begin(), commands.end(), "7/2"));
}

TEST_F(NetExports, OutputsStayUntouchedPastTheFirstFailure) {
  Start("127.0.4.2");
  // In mode 0 the server address and port are not written, although the card still holds both.
  // Brightness mode 0 fills only the first value, from CurrentBrigtness. The erased gateway key
  // makes the network query fail partway.
  card_->Mutate([](cardsim::CardState& s) {
    s.keys["Client_mode"] = int32_t{0};
    s.keys["BrightnessAdjMode"] = int32_t{0};
    s.keys.erase("GateWay");
  });
  uint8_t mode = 0xEE;
  char server[128] = "untouched";
  uint16_t port = 0xEEEE;
  ASSERT_EQ(RESULT_OK, Net_GetModeinfo(ip(), &mode, server, &port));
  EXPECT_EQ(0, mode);
  EXPECT_STREQ("untouched", server);
  EXPECT_EQ(0xEEEE, port);

  uint8_t brightness_mode = 0xEE, values[48];
  // 0xEE is neither zero nor a value the card holds, so even a stray write of 0 into the rest of
  // the table would show.
  std::memset(values, 0xEE, sizeof values);
  ASSERT_EQ(RESULT_OK, Net_GetBrightness(ip(), &brightness_mode, values));
  EXPECT_EQ(0, brightness_mode);
  EXPECT_EQ(200, values[0]);
  for (int i = 1; i < 48; ++i) EXPECT_EQ(0xEE, values[i]) << i;

  uint8_t id[16], address_mode = 0xEE;
  std::memset(id, 0xEE, sizeof id);
  char card_ip[128] = {}, mask[128] = {}, gateway[128] = "untouched";
  const uint16_t unknown_key = card_->State().unknown_key_reason;
  // The card's own reason for an unknown key is passed through as the result. The address mode and
  // the mask are read before the gateway and keep their values; the identifier comes after it and
  // is never written.
  EXPECT_EQ(unknown_key, Net_GetNetinfo(ip(), id, card_ip, mask, gateway, &address_mode));
  EXPECT_EQ(1, address_mode);
  EXPECT_STREQ("255.0.0.0", mask);
  EXPECT_STREQ("untouched", gateway);
  EXPECT_EQ(0xEE, id[0]);
}

TEST_F(NetExports, ControlsSendTheirExactPayloads) {
  Start("127.0.4.3");
  ASSERT_EQ(RESULT_OK, Net_SetVolume(ip(), 300));
  EXPECT_EQ(Bytes{44}, PayloadOf(3, 17));  // the low byte of 300
  EXPECT_EQ(44, IntKey("Volume"));

  uint8_t table[96];
  // Products past 255 wrap, so entry 86 is 258 - 256 = 2. The varied bytes would reveal a table
  // that was shifted or cut short.
  for (int i = 0; i < 96; ++i) table[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(RESULT_OK, Net_AdjustBrightness(ip(), 0x101, table));
  Bytes brightness = PayloadOf(3, 5);
  // One mode byte, the low byte of 0x101, and then the 96 table bytes unchanged.
  ASSERT_EQ(97u, brightness.size());
  EXPECT_EQ(1, brightness[0]);
  EXPECT_EQ(0, std::memcmp(table, &brightness[1], 96));

  // Both numbers are cut to their field: 0x1BEEF to 0xBEEF and 0x17F to 0x7F. The last argument
  // comes first in the payload, and the program number closes it, low byte first.
  ASSERT_EQ(RESULT_OK, Net_LockProgram(ip(), 0x1BEEF, 0x17F));
  EXPECT_EQ((Bytes{0x7F, 2, 0, 0, 0xEF, 0xBE}), PayloadOf(128, 7));
  ASSERT_EQ(RESULT_OK, Net_UnLockProgram(ip()));
  EXPECT_EQ(Bytes{}, PayloadOf(128, 8));

  // The card starts with OnOffStatus 1, so closing has to come first; opening first would pass
  // even if it changed nothing.
  ASSERT_EQ(RESULT_OK, Net_CloseScreen(ip()));
  EXPECT_EQ(0, IntKey("OnOffStatus"));
  ASSERT_EQ(RESULT_OK, Net_OpenScreen(ip()));
  EXPECT_EQ(1, IntKey("OnOffStatus"));

  // Taken before the call, so the sent clock may be slightly later; the check below allows two
  // seconds for that. The payload is turned back into a std::tm, undoing the 1900 and month
  // offsets, and compared as local time.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(RESULT_OK, Net_TimeCorrect(ip()));
  Bytes clock = PayloadOf(3, 2);
  ASSERT_EQ(8u, clock.size());
  std::tm sent{};
  sent.tm_year = (clock[0] | clock[1] << 8) - 1900;
  sent.tm_mon = clock[2] - 1;
  sent.tm_mday = clock[3];
  sent.tm_hour = clock[4];
  sent.tm_min = clock[5];
  sent.tm_sec = clock[6];
  // A negative value lets mktime decide whether daylight saving time applies; 0 would shift the
  // result by an hour in summer where it does.
  sent.tm_isdst = -1;
  const std::time_t sent_time = std::mktime(&sent);
  EXPECT_LE(std::abs(std::difftime(sent_time, before)), 2.0);
  EXPECT_EQ(sent.tm_wday, clock[7]);  // mktime worked out the weekday of the date sent
}

TEST_F(NetExports, StopPlayReturnsTheStopResultEvenWhenThePauseIsRefused) {
  Start("127.0.4.4");
  // The refusal of 11/6 must neither stop 128/3 from being sent nor appear in the result. Further
  // down 128/3 itself is refused, and its 0x66 is what the caller gets.
  card_->Script(11, 6, Behaviour::Refuse(0x55));
  EXPECT_EQ(RESULT_OK, Net_StopPlay(ip()));
  EXPECT_EQ((Bytes{1, 0, 0}), PayloadOf(11, 6));
  EXPECT_EQ((Commands{"3/10", "7/1", "11/6", "128/3", "7/2"}), card_->Commands());
  card_->ClearRequests();
  card_->Script(128, 3, Behaviour::Refuse(0x66));
  EXPECT_EQ(0x66, Net_StopPlay(ip()));
}

TEST_F(NetExports, ServerModeKeepsThePortTo16BitsAndRestartsWithoutLogout) {
  Start("127.0.4.5");
  ASSERT_EQ(RESULT_OK, Net_SetServerMode(ip(), "192.168.7.9", 70000));
  Bytes expected(29, 0);
  expected[0] = 1;
  expected[1] = 192, expected[2] = 168, expected[3] = 7, expected[4] = 9;
  expected[5] = 0x70, expected[6] = 0x11;  // 4464
  expected[15] = 20;
  EXPECT_EQ(expected, PayloadOf(2, 4));
  EXPECT_EQ(Bytes{0}, PayloadOf(5, 4));
  // No 7/2 follows the restart, because the card drops the connection when it restarts.
  EXPECT_EQ((Commands{"3/10", "7/1", "2/4", "5/4"}), card_->Commands());

  // The card refuses connections while it restarts, so the next export has to wait. Clearing the
  // requests then keeps PayloadOf from finding the 2/4 of the server mode call.
  WaitUntilUp();
  card_->ClearRequests();
  ASSERT_EQ(RESULT_OK, Net_SetClientMode(ip()));
  // Client mode uses the same 2/4 command with all 29 bytes zero. The key was 1 before, so reading
  // 0 shows that the card applied it.
  EXPECT_EQ(Bytes(29, 0), PayloadOf(2, 4));
  EXPECT_EQ(0, IntKey("Client_mode"));

  // A refused mode change gets its logout and no restart.
  WaitUntilUp();
  card_->ClearRequests();
  card_->Script(2, 4, Behaviour::Refuse(0x77));
  EXPECT_EQ(0x77, Net_SetClientMode(ip()));
  EXPECT_EQ((Commands{"3/10", "7/1", "2/4", "7/2"}), card_->Commands());
}

TEST_F(NetExports, ScreenSizeSequenceEndsWithoutLogout) {
  Start("127.0.4.6", 0x0358);
  ASSERT_EQ(RESULT_OK, Net_SetScreenSize(ip(), 100, 50));
  EXPECT_EQ((Commands{"3/10", "7/1", "10/1", "129/17", "128/3", "3/21", "3/5", "11/3", "5/4"}),
            card_->Commands());
  // Requested size and then effective size, each number two bytes with the low one first: 100x50
  // rounded up to 128x64.
  EXPECT_EQ((Bytes{100, 0, 50, 0, 128, 0, 64, 0}), PayloadOf(3, 21));
  EXPECT_EQ(1, IntKey("Restarts"));
}

TEST_F(NetExports, ScreenSizeOutsideTheLimitsStopsAfterThePrelude) {
  Start("127.0.4.7", 0x0158);
  EXPECT_EQ(RESULT_BAD_SCREEN_SIZE, Net_SetScreenSize(ip(), 385, 384));
  // The list ends with the prelude: neither the size command 3/21 nor a logout follows the
  // refusal.
  EXPECT_EQ((Commands{"3/10", "7/1", "10/1", "129/17", "128/3"}), card_->Commands());
  card_->ClearRequests();
  EXPECT_EQ(RESULT_OK, Net_SetScreenSize(ip(), 384, 384));
  // The same card then accepts 384x384, the largest size for this model, and ends with the
  // resuming commands instead of 5/4.
  EXPECT_EQ((Commands{"3/10", "7/1", "10/1", "129/17", "128/3", "3/21", "3/5", "11/3", "11/7",
                      "10/1", "129/16", "128/4"}),
            card_->Commands());
}

TEST_F(NetExports, ARestartedCardIsAwayForItsRestartTime) {
  Start("127.0.4.9", 0x0358, 500);
  ASSERT_EQ(RESULT_OK, Net_SetClientMode(ip()));
  // The card drops the connection and refuses new ones while it boots, then is back.
  uint8_t volume = 0;
  // The mode change returned without waiting, so this call falls within the 500 ms in which the
  // card is away.
  EXPECT_EQ(RESULT_NO_CONNECTION, Net_GetVolume(ip(), &volume));
  WaitUntilUp();
  EXPECT_EQ(RESULT_OK, Net_GetVolume(ip(), &volume));
}

TEST_F(NetExports, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  Start("127.0.4.8");
  uint8_t byte = 0;
  char text[128];
  uint16_t word = 0;
  // The exports run while this array is being initialised; the loop below only compares the
  // results they stored.
  const struct {
    const char* what;
    int32_t result;
  } cases[] = {
      {"null volume", Net_GetVolume(ip(), nullptr)},
      {"null server text", Net_GetModeinfo(ip(), &byte, nullptr, &word)},
      {"null brightness table", Net_AdjustBrightness(ip(), 0, nullptr)},
      {"address with a port", Net_GetVolume("127.0.4.8:5005", &byte)},
      {"null address", Net_GetOnoff(nullptr, &byte)},
      {"server text that is no address", Net_SetServerMode(ip(), "relay.example", 21)},
      {"server text of the broadcast kind", Net_SetServerMode(ip(), "1.2.3.256", 21)},
  };
  for (const auto& c : cases) EXPECT_EQ(RESULT_INVALID_ARGUMENT, c.result) << c.what;
  (void)text;
  // Not even a login may have reached the card, so arguments have to be checked before a
  // connection is used.
  EXPECT_TRUE(card_->Requests().empty());
}

}  // namespace
}  // namespace solvane::device
