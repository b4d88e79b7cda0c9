// A listener of the SDK's own, on a port of the test's, and virtual cards in server mode that
// connect to it, each on an address of its own.
#ifndef SOLVANE_TESTS_SERVER_SERVER_CARD_FIXTURE_H_
#define SOLVANE_TESTS_SERVER_SERVER_CARD_FIXTURE_H_

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_fixtures.h"
#include "solvane/device/card_sequences.h"
#include "solvane/platform/tick.h"
#include "solvane/sdk/settings.h"
#include "tools/cardsim/card.h"

namespace solvane::server::testing {

// The identifier of every card that is not given one. A test with two cards must pass another for
// the second, or waiting for it to be listed would succeed on the first.
inline constexpr uint8_t kId[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                    0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// Checks the condition before the time, so one that already holds returns true without sleeping.
template <class Condition>
inline bool WaitFor(Condition condition, uint32_t timeout_ms = 5000) {
  const uint32_t began = platform::TickCount();
  while (!condition()) {
    if (platform::TickCount() - began > timeout_ms) return false;
    platform::SleepMillis(5);
  }
  return true;
}

// Ports below the system's ephemeral range, so no outgoing connection holds one.
inline uint16_t StartListenerOnSomePort() {
  std::random_device random;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Gives 20000 to 31999. A port in use makes Server_Start fail, and another is drawn, up to 50
    // times; 0 tells the caller that none worked.
    const auto port = static_cast<uint16_t>(20000 + random() % 12000);
    if (Server_Start(port) == RESULT_OK) return port;
  }
  return 0;
}

// A card that dials the listener over loopback. The short heartbeat, reconnect and restart times
// keep the tests quick.
inline cardsim::CardConfig CardFor(const std::string& address, uint16_t port,
                                   const uint8_t* id = kId) {
  cardsim::CardConfig config;
  config.address = address;
  config.udp = false;
  config.server = "127.0.0.1:" + std::to_string(port);
  config.heartbeat_ms = 1000;
  config.reconnect_ms = 100;
  config.restart_ms = 200;
  config.state.controller_type = 0x0358;
  std::memcpy(config.state.identifier.data(), id, 16);
  std::memcpy(config.state.name.data(), "Lobby", 5);
  auto& k = config.state.keys;
  // Deliberately not the address the card really connects to, so a value read back can only come
  // from the key.
  k["ServerIPAddress"] = std::string("10.9.8.7");
  // The low half is 0x2345, or 9029; a reader that keeps the upper bits gets 74565.
  k["ServerPort"] = int32_t{0x12345};  // the low 16 bits are the port
  k["ConnectMode"] = int32_t{1};
  k["IPAddress"] = std::string(address);
  k["SubNetMask"] = std::string("255.0.0.0");
  k["GateWay"] = std::string("127.0.0.1");
  k["ControllerID"] = std::string("00112233445566778899aabbccddeeff");
  k["ControllerType"] = int32_t{0x0358};
  k["ScreenWidth"] = int32_t{256};
  k["ScreenHeight"] = int32_t{128};
  k["FirmwareTime"] = std::string("2026-11-30 08:00");
  k["FirmwareVersion"] = std::string("v7.1");
  k["BrightnessAdjMode"] = int32_t{1};
  // Every half hour gets a value of its own, such as 0x105 for number 5, so a swapped index shows.
  for (int i = 0; i < 48; ++i) k["HalfHourValue" + std::to_string(i)] = int32_t{i + 0x100};
  k["CurrentBrigtness"] = int32_t{200};
  k["Volume"] = int32_t{9};
  k["OnOffStatus"] = int32_t{1};
  return config;
}

// One listener and one card connected to it per test; each card on an address of its own.
class ServerWithCards : public ::testing::Test {
 protected:
  // The log directory is installed before the listener starts, so that its logs go to the test's
  // own folder. The restart wait belongs to the whole process, so TearDown has to put it back.
  void SetUp() override {
    device::SetRestartWaitMillis(0);
    sdk::Settings settings = sdk::CurrentSettings();
    settings.log_dir = dir_.path();
    sdk::InstallSettings(settings);
    port_ = StartListenerOnSomePort();
    ASSERT_NE(0, port_);
  }
  void TearDown() override {
    Server_Close();
    for (auto& card : cards_) card->Stop();
    device::SetRestartWaitMillis(13000);
  }
  // Returns once the listener lists the card. The reference stays good when more cards are added,
  // because the vector holds pointers. A failure is only recorded here, since ASSERT cannot be
  // used in a function that returns a value.
  cardsim::Card& StartCard(const std::string& address, const uint8_t* id = kId,
                           uint16_t type = 0x0358) {
    cardsim::CardConfig config = CardFor(address, port_, id);
    config.state.controller_type = type;
    cards_.push_back(std::make_unique<cardsim::Card>(config));
    EXPECT_EQ(0, cards_.back()->Start());
    EXPECT_TRUE(WaitUntilListed(id));
    return *cards_.back();
  }
  bool WaitUntilListed(const uint8_t* id) {
    return WaitFor([&] {
      CardListEntry entries[8];
      const int32_t n = Server_GetCardListEx(entries, 8);
      // The count may be larger than the array, so it is capped at 8; a negative one makes the
      // loop end at once.
      for (int32_t i = 0; i < std::min(n, 8); ++i) {
        if (std::memcmp(entries[i].card_id, id, 16) == 0) return true;
      }
      return false;
    });
  }
  // Gives the first matching request only. If there is none, the test fails and gets an empty
  // payload.
  static cardsim::Bytes PayloadOf(const cardsim::Card& card, uint8_t group, uint8_t code) {
    for (const auto& r : card.Requests()) {
      if (r.group == group && r.code == code) return r.payload;
    }
    ADD_FAILURE() << "no request " << int{group} << "/" << int{code};
    return {};
  }
  // Throws if the key is missing or holds a string, which also fails the test.
  static int32_t IntKey(const cardsim::Card& card, const std::string& name) {
    return std::get<int32_t>(card.State().keys.at(name));
  }

  TempDir dir_;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<cardsim::Card>> cards_;
};

}  // namespace solvane::server::testing

#endif  // SOLVANE_TESTS_SERVER_SERVER_CARD_FIXTURE_H_
