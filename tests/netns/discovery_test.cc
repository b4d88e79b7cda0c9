// The discovery exports over real broadcasts: a host with two links, two cards behind the first
// and one behind the second.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/socket.h"
#include "tests/netns/card_namespace.h"
#include "tests/support/scripted_peer.h"
#include "tools/cardsim/card.h"

namespace solvane::netns {
namespace {

class ThreeCardsOnTwoLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    namespaces_ = CardNamespaces();
    if (namespaces_.size() < 2) GTEST_SKIP() << "run through tests/netns/with_namespaces.sh 2";
    // A second address on the first link, for the card that shares it.
    const std::string shared = "10.203.1.3";
    const std::string add =
        "ip -n " + namespaces_[0].name + " addr add " + shared + "/24 dev slv3c 2>/dev/null";
    ASSERT_EQ(0, std::system(add.c_str()) == -1);
    const struct {
      size_t ns;
      std::string address;
    } where[] = {{0, namespaces_[0].address}, {1, namespaces_[1].address}, {0, shared}};
    for (size_t i = 0; i < 3; ++i) {
      cardsim::CardConfig config;
      config.address = where[i].address;
      config.udp_on_wildcard = true;
      config.state.identifier.fill(static_cast<uint8_t>(0xC0 + i));
      std::memcpy(config.state.name.data(), "card-", 5);
      config.state.name[5] = static_cast<uint8_t>('A' + i);
      cards_.push_back(std::make_unique<cardsim::Card>(config));
      ASSERT_EQ(0, StartIn(namespaces_[where[i].ns], *cards_.back())) << i;
    }
    // The third card states no address of its own yet.
    cards_[2]->Mutate([](cardsim::CardState& s) { s.address = platform::Ipv4::Any(); });
  }
  void TearDown() override {
    for (auto& card : cards_) card->Stop();
  }

  std::vector<CardNamespace> namespaces_;
  std::vector<std::unique_ptr<cardsim::Card>> cards_;
};

TEST_F(ThreeCardsOnTwoLinks, SearchListsEachCardOnce) {
  CardSearchEntry entries[8] = {};
  ASSERT_EQ(3, Net_SearchCards(entries, 1));
  std::set<std::string> seen;
  for (const CardSearchEntry& e : entries) {
    if (e.card_id[0] == 0) continue;
    const int i = e.card_id[0] - 0xC0;
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 3);
    EXPECT_TRUE(seen.insert(e.ip).second || i == 2) << e.ip;
    EXPECT_EQ(std::string("card-") + static_cast<char>('A' + i),
              std::string(reinterpret_cast<const char*>(e.card_name)));
    const std::string expected = i == 0   ? namespaces_[0].address
                                 : i == 1 ? namespaces_[1].address
                                          : "0.0.0.0";
    EXPECT_EQ(expected, e.ip) << "card " << i;
  }
  // The bounded form writes no more than it is given room for.
  CardSearchEntry two[3] = {};
  EXPECT_EQ(2, Net_SearchCardsEx(two, 2, 1));
  EXPECT_EQ(0, two[2].card_id[0]);
  EXPECT_EQ(0, Net_SearchCardsEx(nullptr, 2, 1));
}

TEST_F(ThreeCardsOnTwoLinks, GetIpReportsTheAddressTheAnswerCameFrom) {
  uint8_t id[16];
  std::memset(id, 0xC2, sizeof id);  // the card that states 0.0.0.0
  char ip[16] = {};
  ASSERT_EQ(RESULT_OK, Net_GetIp(id, ip));
  EXPECT_STREQ("10.203.1.3", ip);
  std::memset(id, 0x99, sizeof id);
  char untouched[16] = "untouched";
  EXPECT_EQ(RESULT_NO_REPLY, Net_GetIp(id, untouched));
  EXPECT_STREQ("untouched", untouched);
}

TEST_F(ThreeCardsOnTwoLinks, StaticAddressesReachOnlyTheNamedCard) {
  uint8_t id[16];
  std::memset(id, 0xC1, sizeof id);
  ASSERT_EQ(RESULT_OK, Net_SetStaticip(id, "10.203.2.50", "255.255.255.0", "10.203.2.1"));
  const auto named = cards_[1]->State();
  EXPECT_EQ("10.203.2.50", platform::FormatIpv4(named.address));
  EXPECT_EQ("10.203.2.1", platform::FormatIpv4(named.gateway));
  EXPECT_EQ(namespaces_[0].address, platform::FormatIpv4(cards_[0]->State().address));
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, Net_SetStaticip(id, "10.203.2.256", "255.255.255.0", "x"));
}

// Plays a device behind the first link that answers every search with `count` answers, each
// with an identifier of its own. Listens from construction until destruction.
class ManyAnswers {
 public:
  ManyAnswers(const CardNamespace& ns, uint16_t count) : count_(count) {
    std::promise<int> ready;
    std::future<int> started = ready.get_future();
    thread_ = std::thread([this, &ns, &ready] { Serve(ns, ready); });
    result_ = started.get();
  }
  ~ManyAnswers() {
    stop_ = true;
    thread_.join();
  }
  int result() const { return result_; }

 private:
  void Serve(const CardNamespace& ns, std::promise<int>& ready) {
    int error = Enter(ns);
    platform::Socket socket;
    if (error == 0) error = socket.Open(platform::Socket::Type::kUdp);
    if (error == 0) error = socket.EnableReuseAddress();
    if (error == 0) error = socket.Bind(platform::Ipv4::Any(), 6007);
    ready.set_value(error);
    if (error != 0) return;
    const platform::Ipv4 own = *platform::ParseIpv4(ns.address);
    std::vector<uint8_t> datagram(65536);
    while (!stop_) {
      size_t got = 0;
      platform::Ipv4 from;
      uint16_t port = 0;
      if (socket.ReceiveFrom(datagram, 100, &got, &from, &port) != 0 || got == 0) continue;
      for (uint16_t i = 0; i < count_; ++i) {
        std::vector<uint8_t> data(54, 0);
        std::memcpy(&data[0], own.bytes, 4);
        data[18] = static_cast<uint8_t>(i);
        data[19] = static_cast<uint8_t>(i >> 8);
        data[20] = 0xD0;
        (void)socket.SendTo(testing::QueryAnswer(2, 0x88, data), from, port);
        // Paced, so that the host's receive buffer never overflows.
        if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  const uint16_t count_;
  std::atomic<bool> stop_{false};
  int result_ = 0;
  std::thread thread_;
};

TEST(ADeviceWithAThousandIdentifiers, SearchWritesNoMoreThanTheBound) {
  // The search wrote one entry per answer into an array of unknown size: a device answering
  // with a thousand identifiers wrote far past the host's array.
  const std::vector<CardNamespace> namespaces = CardNamespaces();
  if (namespaces.empty()) GTEST_SKIP() << "run through tests/netns/with_namespaces.sh 2";
  ManyAnswers device(namespaces[0], 1000);
  ASSERT_EQ(0, device.result());
  std::vector<CardSearchEntry> entries(SOLVANE_SEARCH_MAX_CARDS + 64);
  std::memset(entries.data(), 0xEE, entries.size() * sizeof(CardSearchEntry));
  EXPECT_EQ(SOLVANE_SEARCH_MAX_CARDS, Net_SearchCards(entries.data(), 1));
  for (size_t i = 0; i < SOLVANE_SEARCH_MAX_CARDS; ++i) EXPECT_EQ(0xD0, entries[i].card_id[2]);
  for (size_t i = SOLVANE_SEARCH_MAX_CARDS; i < entries.size(); ++i) {
    ASSERT_EQ(0xEE, entries[i].card_id[0]) << i;
  }
  // The bounded form stops there too, whatever room it is given.
  std::vector<CardSearchEntry> room(1000);
  EXPECT_EQ(SOLVANE_SEARCH_MAX_CARDS, Net_SearchCardsEx(room.data(), 1000, 1));
}

}  // namespace
}  // namespace solvane::netns
