// A fleet of virtual cards in one process: each card is a card of its own on its own
// connection, and their heartbeats are spread over the period.
#include "tools/cardsim/fleet.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/protocol/exchange.h"
#include "solvane/protocol/key_query.h"
#include "solvane/protocol/login.h"
#include "solvane/util/digest.h"
#include "tests/cardsim/host_side.h"

namespace solvane::cardsim {
namespace {

using testing::HostLink;
using testing::HostListener;
using testing::ReceivedFrame;

constexpr std::array<uint8_t, 16> kBase = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

FleetConfig FleetOf(size_t cards, const HostListener& host) {
  FleetConfig config;
  config.cards = cards;
  config.base.server = host.address();
  config.base.heartbeat_ms = 500;
  config.base.reconnect_ms = 100;
  config.base.restart_ms = 400;
  config.base.state.identifier = kBase;
  config.base.state.keys["FirmwareVersion"] = std::string("100");
  return config;
}

// The card number a fleet heartbeat names: the last four identifier bytes, big endian.
uint32_t NumberOf(const ReceivedFrame& beat) {
  const std::array<uint8_t, 16> id = beat.Field16(36);
  return uint32_t{id[12]} << 24 | uint32_t{id[13]} << 16 | uint32_t{id[14]} << 8 | id[15];
}

struct Connected {
  std::unique_ptr<HostLink> link;
  ReceivedFrame first_beat;
};

// Accepts `count` cards and reads each one's first heartbeat; keyed by card number.
std::map<uint32_t, Connected> AcceptAll(HostListener& host, size_t count) {
  std::map<uint32_t, Connected> cards;
  for (size_t i = 0; i < count; ++i) {
    Connected c;
    c.link = host.Accept(5000);
    if (c.link == nullptr || !c.link->NextHeartbeat(3000, &c.first_beat)) break;
    const uint32_t number = NumberOf(c.first_beat);
    cards[number] = std::move(c);
  }
  return cards;
}

TEST(Fleet, EachCardHeartbeatsAsItselfFromItsSourceAddress) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  FleetConfig config = FleetOf(50, host);
  config.base.heartbeat_kind = 48;
  config.base.heartbeat_name = false;  // the base's heartbeat form holds for every card
  for (uint8_t last = 101; last <= 105; ++last) config.sources.push_back({{127, 0, 9, last}});
  Fleet fleet(config);
  ASSERT_EQ(0, fleet.Start());
  std::map<uint32_t, Connected> cards = AcceptAll(host, 50);
  ASSERT_EQ(50u, cards.size());  // fifty distinct identifiers
  EXPECT_TRUE(fleet.WaitForConnected(50, 1000));

  std::map<std::string, int> per_source;
  for (const auto& [number, c] : cards) {
    SCOPED_TRACE(number);
    ASSERT_GE(number, 1u);
    ASSERT_LE(number, 50u);
    std::array<uint8_t, 16> expected = kBase;
    expected[12] = expected[13] = expected[14] = 0;
    expected[15] = static_cast<uint8_t>(number);
    EXPECT_EQ(expected, c.first_beat.Field16(36));
    EXPECT_EQ(85u, c.first_beat.raw.size());
    EXPECT_EQ(protocol::FrameFault::kNone, c.first_beat.fault);
    ++per_source[platform::FormatIpv4(c.link->peer())];
  }
  EXPECT_EQ((std::map<std::string, int>{{"127.0.9.101", 10},
                                        {"127.0.9.102", 10},
                                        {"127.0.9.103", 10},
                                        {"127.0.9.104", 10},
                                        {"127.0.9.105", 10}}),
            per_source);
  fleet.Stop();
  for (auto& [number, c] : cards) EXPECT_TRUE(c.link->WaitForClose(1000)) << number;
}

TEST(Fleet, CardsAreNamedInOrderOfTheirNumbers) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  Fleet fleet(FleetOf(12, host));
  ASSERT_EQ(0, fleet.Start());
  std::map<uint32_t, Connected> cards = AcceptAll(host, 12);
  ASSERT_EQ(12u, cards.size());
  const struct {
    uint32_t number;
    const char* name;
  } cases[] = {{1, "card-00001"}, {7, "card-00007"}, {12, "card-00012"}};
  for (const auto& c : cases) {
    std::array<uint8_t, 16> expected = {};
    std::copy_n(c.name, 10, expected.begin());
    EXPECT_EQ(expected, cards[c.number].first_beat.Field16(52)) << c.name;
  }
}

TEST(Fleet, EachCardAnswersWithItsOwnLoginAndStateAndComesBackAsItself) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  Fleet fleet(FleetOf(3, host));
  ASSERT_EQ(0, fleet.Start());
  std::map<uint32_t, Connected> cards = AcceptAll(host, 3);
  ASSERT_EQ(3u, cards.size());
  HostLink& two = *cards[2].link;
  HostLink& three = *cards[3].link;

  char text[protocol::kKeyTextBufferSize] = {};
  EXPECT_EQ(2, protocol::ReadKeyText("ControllerID", two, text));  // not logged in
  ASSERT_EQ(RESULT_OK, protocol::Login(two));
  ASSERT_EQ(RESULT_OK, protocol::ReadKeyText("ControllerID", two, text));
  EXPECT_EQ(util::ToHex(cards[2].first_beat.Field16(36)), text);
  EXPECT_EQ(2, protocol::ReadKeyText("ControllerID", three, text));  // its own login
  EXPECT_EQ(4, protocol::ExecuteCommand(two, 0x7F, 0x7F, {}));       // unknown command

  const uint8_t mode = 1;
  ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(two, 5, 4, {&mode, 1}));
  EXPECT_TRUE(two.WaitForClose(1000));
  cards[1].link->Close();  // and the host ends card 1's connection

  std::map<uint32_t, Connected> back = AcceptAll(host, 2);
  ASSERT_EQ(2u, back.size());
  ASSERT_EQ(1u, back.count(1));
  ASSERT_EQ(1u, back.count(2));
  // Card 1 was away for the reconnect time, card 2 for the longer restart.
  EXPECT_LT(back[1].first_beat.tick - cards[1].first_beat.tick,
            back[2].first_beat.tick - cards[2].first_beat.tick);
  HostLink& two_again = *back[2].link;
  EXPECT_EQ(2, protocol::ReadKeyText("ControllerID", two_again, text));
  ASSERT_EQ(RESULT_OK, protocol::Login(two_again));
  int32_t restarts = 0;
  EXPECT_EQ(RESULT_OK, protocol::ReadKeyInt("Restarts", two_again, &restarts));
  EXPECT_EQ(1, restarts);  // the card kept its state across the restart
  ASSERT_EQ(RESULT_OK, protocol::Login(three));
  EXPECT_EQ(3, protocol::ReadKeyInt("Restarts", three, &restarts));  // none on card 3
  EXPECT_EQ(5u, fleet.connections());
  EXPECT_TRUE(fleet.WaitForConnected(3, 1000));
}

TEST(Fleet, CardsRefuseRelayTasksAsUnknownCommands) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  Fleet fleet(FleetOf(1, host));
  ASSERT_EQ(0, fleet.Start());
  std::map<uint32_t, Connected> cards = AcceptAll(host, 1);
  ASSERT_EQ(1u, cards.size());
  HostLink& link = *cards[1].link;
  ASSERT_EQ(RESULT_OK, protocol::Login(link));
  const struct {
    uint8_t code;
    size_t size;
  } requests[] = {{16, 298}, {20, 4}, {22, 4}};
  for (const auto& r : requests) {
    EXPECT_EQ(4, protocol::ExecuteCommand(link, 4, r.code, std::vector<uint8_t>(r.size, 0)))
        << "4/" << int{r.code};
  }
}

TEST(Fleet, HeartbeatsAreSpreadOverThePeriod) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  FleetConfig config = FleetOf(10, host);
  config.base.heartbeat_ms = 1000;
  Fleet fleet(config);
  ASSERT_EQ(0, fleet.Start());
  std::map<uint32_t, Connected> cards = AcceptAll(host, 10);
  ASSERT_EQ(10u, cards.size());
  // Card k's next heartbeat is due (k - 1)/10 of a period after the start, card 1's a whole
  // period after it: read them in that order.
  std::vector<uint32_t> ticks;
  for (uint32_t number : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 1u}) {
    ReceivedFrame beat;
    ASSERT_TRUE(cards[number].link->NextHeartbeat(3000, &beat)) << number;
    ticks.push_back(beat.tick);
  }
  // All at once would span almost nothing; evenly spread, they span nine tenths of a period.
  EXPECT_GE(ticks.back() - ticks.front(), 600u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_LE(ticks[i - 1], ticks[i]);
}

}  // namespace
}  // namespace solvane::cardsim
