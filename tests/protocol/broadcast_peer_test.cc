// The broadcast peer on loopback: adapters are given by the test and the "broadcast" goes to
// one virtual card's own address, so no datagram leaves the machine. Real broadcasts between
// network namespaces are tested in tests/netns.
#include "solvane/protocol/broadcast_peer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane/protocol/frame_layout.h"
#include "tools/cardsim/card.h"

namespace solvane::protocol {
namespace {

using cardsim::Card;
using cardsim::CardConfig;
using platform::Adapter;
using platform::Ipv4;

// The address given here must equal the destination of the test's peer, since that peer sends its
// "broadcast" straight to this one card.
CardConfig CardAt(const char* address) {
  CardConfig config;
  config.address = address;
  config.state.identifier[0] = 0xC1;
  return config;
}

// PackFrame writes into a full-size buffer and reports the length used; cutting the vector to that
// length keeps the unused tail out of the datagram.
std::vector<uint8_t> SearchRequest(CBroadcastPeer& peer) {
  std::vector<uint8_t> frame(kFrameBufferSize);
  uint32_t n = 0;
  EXPECT_TRUE(peer.PackFrame(2, 8, std::vector<uint8_t>(260, 0), frame, &n));
  frame.resize(n);
  return frame;
}

// The lambda holds its own copy of the list, so it stays valid after the argument is gone and
// gives the same adapters on each call. Its 0 means success; a non-zero result ends Send.
CBroadcastPeer::AdapterLister Adapters(std::vector<Adapter> adapters) {
  return [adapters](std::vector<Adapter>* out) {
    *out = adapters;
    return 0;
  };
}

// One entry per request, repeats included, in the order the card recorded them.
std::vector<std::string> Senders(const Card& card) {
  std::vector<std::string> from;
  for (const auto& r : card.Requests()) from.push_back(r.from);
  return from;
}

TEST(CBroadcastPeer, SkipsAnAdapterWithoutAnAddress) {
  Card card(CardAt("127.0.3.61"));
  ASSERT_EQ(0, card.Start());
  CBroadcastPeer peer(Ipv4{{127, 0, 3, 61}}, kSearchPort);
  peer.set_adapter_lister(
      Adapters({{"unset", Ipv4::Any(), {}}, {"lo-a", Ipv4{{127, 0, 3, 60}}, {}}}));
  ASSERT_EQ(0, peer.Send(SearchRequest(peer)));
  EXPECT_EQ(1u, peer.open_sockets());
  const auto answers = peer.CollectReplies(300, 1300);
  EXPECT_EQ(0u, peer.open_sockets());
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("127.0.3.61", answers[0].from);
  // The source address the card saw shows which adapter the request left by: .60, the only one
  // with an address.
  EXPECT_EQ(std::vector<std::string>{"127.0.3.60"}, Senders(card));
  EXPECT_TRUE(card.Requests()[0].broadcast_flag);
}

TEST(CBroadcastPeer, SendsFromAtMostTenAdaptersAndCollectsAdapterByAdapter) {
  Card card(CardAt("127.0.3.62"));
  ASSERT_EQ(0, card.Start());
  std::vector<Adapter> adapters;
  std::vector<std::string> expected;
  // Twelve adapters, .90 to .101, but only the first ten, .90 to .99, are expected to send.
  for (uint8_t last = 90; last < 102; ++last) {
    adapters.push_back({"lo-" + std::to_string(last), Ipv4{{127, 0, 3, last}}, {}});
    if (expected.size() < 10) expected.push_back("127.0.3." + std::to_string(last));
  }
  CBroadcastPeer peer(Ipv4{{127, 0, 3, 62}}, kSearchPort);
  peer.set_adapter_lister(Adapters(adapters));
  ASSERT_EQ(0, peer.Send(SearchRequest(peer)));
  EXPECT_EQ(10u, peer.open_sockets());
  const auto answers = peer.CollectReplies(400, 1400);
  // The same card answers each of the ten sockets, and its answers are not merged into one.
  EXPECT_EQ(10u, answers.size());
  std::vector<std::string> senders = Senders(card);
  // Arrival order is not fixed, so the senders are sorted. Text order matches numeric order here
  // because .90 to .99 all have two digits.
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(expected, senders);
}

TEST(CBroadcastPeer, ReceiveWithoutAnyAdapterReturnsAtOnceWithNothing) {
  CBroadcastPeer peer(Ipv4{{127, 0, 3, 63}}, kSettingsPort);
  peer.set_adapter_lister(Adapters({{"unset", Ipv4::Any(), {}}}));
  // Having no usable adapter is not an error for Send: it returns 0 with nothing to receive on.
  ASSERT_EQ(0, peer.Send(SearchRequest(peer)));
  std::vector<uint8_t> buffer(kFrameBufferSize);
  uint32_t length = 0;
  EXPECT_FALSE(peer.Receive(buffer, &length, 60000));  // would hang the test if it waited
  EXPECT_TRUE(peer.CollectReplies(0, 1000).empty());
}

TEST(CBroadcastPeer, AFailingAdapterListEndsSend) {
  CBroadcastPeer peer(Ipv4{{127, 0, 3, 63}}, kSettingsPort);
  // The lister's error comes back from Send unchanged, before a socket is opened.
  peer.set_adapter_lister([](std::vector<Adapter>*) { return 105; });
  EXPECT_EQ(105, peer.Send(SearchRequest(peer)));
  EXPECT_EQ(0u, peer.open_sockets());
}

}  // namespace
}  // namespace solvane::protocol
