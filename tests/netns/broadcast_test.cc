// Real broadcasts from a host with two adapters, a virtual card behind each.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/adapters.h"
#include "solvane/protocol/broadcast_peer.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/frame_layout.h"
#include "tests/netns/card_namespace.h"
#include "tools/cardsim/card.h"

namespace solvane::netns {
namespace {

using protocol::CBroadcastPeer;
using Bytes = std::vector<uint8_t>;

class TwoCards : public ::testing::Test {
 protected:
  void SetUp() override {
    namespaces_ = CardNamespaces();
    if (namespaces_.size() < 2) GTEST_SKIP() << "run through tests/netns/with_namespaces.sh 2";
    for (size_t i = 0; i < 2; ++i) {
      cardsim::CardConfig config;
      config.address = namespaces_[i].address;
      config.udp_on_wildcard = true;  // alone in its namespace, as on a real network
      config.state.identifier.fill(static_cast<uint8_t>(0xA0 + i));
      config.state.name[0] = static_cast<uint8_t>('1' + i);
      cards_.push_back(std::make_unique<cardsim::Card>(config));
      ASSERT_EQ(0, StartIn(namespaces_[i], *cards_.back()));
    }
    // The adapters in the order the host lists them, and the card behind each.
    std::vector<platform::Adapter> adapters;
    ASSERT_EQ(0, platform::ListAdapters(&adapters));
    ASSERT_EQ(2u, adapters.size());
    for (const auto& adapter : adapters) {
      for (size_t i = 0; i < 2; ++i) {
        auto card = platform::ParseIpv4(namespaces_[i].address);
        if (card->bytes[2] == adapter.address.bytes[2]) card_behind_.push_back(i);
      }
    }
    ASSERT_EQ(2u, card_behind_.size());
  }

  // The identifier's first byte of a 0x88 search answer, after the frame checks.
  static int AnsweringCard(CBroadcastPeer& peer, const Bytes& answer) {
    Bytes raw(protocol::kFrameBufferSize);
    uint32_t n = 0;
    if (peer.UnpackFrame(answer, raw, &n) != protocol::FrameFault::kNone || n < 74) return -1;
    if (raw[protocol::short_frame::kCode] != 0x88) return -1;
    return raw[54] - 0xA0;
  }

  static Bytes Search(CBroadcastPeer& peer) {
    Bytes frame(protocol::kFrameBufferSize);
    uint32_t n = 0;
    peer.PackFrame(2, 8, Bytes(260, 0), frame, &n);
    frame.resize(n);
    return frame;
  }

  std::vector<CardNamespace> namespaces_;
  std::vector<std::unique_ptr<cardsim::Card>> cards_;
  std::vector<size_t> card_behind_;  // by adapter index
};

TEST_F(TwoCards, CollectRepliesReturnsEveryCardAdapterByAdapter) {
  CBroadcastPeer peer(platform::Ipv4::Broadcast(), protocol::kSearchPort);
  ASSERT_EQ(0, peer.Send(Search(peer)));
  ASSERT_EQ(2u, peer.open_sockets());
  const auto answers = peer.CollectReplies(500, 1500);
  ASSERT_EQ(2u, answers.size());
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(static_cast<int>(card_behind_[k]), AnsweringCard(peer, answers[k].bytes));
    EXPECT_EQ(namespaces_[card_behind_[k]].address, answers[k].from);
  }
  for (const auto& card : cards_) {
    ASSERT_EQ(1u, card->Requests().size());
    EXPECT_EQ(protocol::kSearchPort, card->Requests()[0].local_port);
  }
}

TEST_F(TwoCards, ReceiveTakesTheAnswerOfTheAdapterListedLast) {
  // Receive returns when the first worker ends; holding both until both answers are in makes
  // the choice between them visible.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  CBroadcastPeer peer(platform::Ipv4::Broadcast(), protocol::kSearchPort);
  peer.set_receive_hold([&](size_t) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == 2; });
  });
  ASSERT_EQ(0, peer.Send(Search(peer)));
  Bytes answer(protocol::kFrameBufferSize);
  uint32_t length = 0;
  ASSERT_TRUE(peer.Receive(answer, &length, 3000));
  answer.resize(length);
  EXPECT_EQ(static_cast<int>(card_behind_[1]), AnsweringCard(peer, answer));
  EXPECT_EQ(0u, peer.open_sockets());
}

TEST_F(TwoCards, AnAddressModeForOneCardChangesOnlyThatCard) {
  CBroadcastPeer peer(platform::Ipv4::Broadcast(), protocol::kSettingsPort);
  Bytes payload(19, 0);
  payload[0] = 0;  // automatic
  std::fill(payload.begin() + 1, payload.begin() + 17, 0xA1);
  payload[17] = 1;
  EXPECT_EQ(RESULT_OK, protocol::ExecuteCommand(peer, 2, 9, payload));
  EXPECT_EQ(1, cards_[0]->State().address_mode);
  EXPECT_EQ(0, cards_[1]->State().address_mode);
  // The other card heard it too and stayed silent; the reply may have come before it looked.
  EXPECT_TRUE(cards_[0]->WaitForRequests(1, 2000));
  EXPECT_EQ(1u, cards_[0]->Requests().size());
  EXPECT_EQ(1, cards_[0]->State().address_mode);
}

}  // namespace
}  // namespace solvane::netns
