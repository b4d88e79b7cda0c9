// The discovery exports over real broadcasts: a host with two links, two cards behind the first
// and one behind the second.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "tests/netns/card_namespace.h"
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

}  // namespace
}  // namespace solvane::netns
