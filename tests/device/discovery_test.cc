// How a search turns the answers it collected into cards.
#include "solvane/device/discovery.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scripted_peer.h"

namespace solvane::device {
namespace {

using testing::Bytes;

constexpr uint8_t kSearchAnswer = 0x88;

// A search answer as cards send it: the address, then the identifier at 18 and the name at 38
// of the answer's data, which follows the two unread bytes and the data length.
protocol::BroadcastAnswer Answer(uint16_t id, uint8_t name = 'n') {
  Bytes data(54, 0);
  const uint8_t address[4] = {10, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  std::memcpy(&data[0], address, 4);
  data[18] = static_cast<uint8_t>(id);
  data[19] = static_cast<uint8_t>(id >> 8);
  data[38] = name;
  return {testing::QueryAnswer(2, kSearchAnswer, data), "10.0.0.1"};
}

TEST(CardsFromAnswers, ListsEachIdentifierOnceUpToTheBound) {
  // A device answering with a thousand identifiers had every one written into the host's array,
  // far past its end.
  std::vector<protocol::BroadcastAnswer> answers;
  answers.push_back(Answer(7, 'a'));
  answers.push_back(Answer(7, 'b'));  // a repeat: the first answer wins
  for (uint16_t id = 1000; id < 2000; ++id) answers.push_back(Answer(id));
  testing::ScriptedPeer codec;
  const std::vector<FoundCard> cards = CardsFromAnswers(codec, answers);
  ASSERT_EQ(kMaxSearchCards, cards.size());
  EXPECT_EQ(7, cards[0].id[0]);
  EXPECT_EQ('a', cards[0].name[0]);
  EXPECT_EQ("10.0.0.7", cards[0].address);
  // Then the thousand in the order they came, until the bound.
  EXPECT_EQ(1000 & 0xFF, cards[1].id[0]);
  EXPECT_EQ(1000 >> 8, cards[1].id[1]);
  const uint16_t last = 1000 + kMaxSearchCards - 2;
  EXPECT_EQ(last & 0xFF, cards.back().id[0]);
  EXPECT_EQ(last >> 8, cards.back().id[1]);
}

TEST(CardsFromAnswers, IgnoresAnswersThatFailTheirChecks) {
  protocol::BroadcastAnswer other_code = Answer(1);
  other_code.bytes = testing::QueryAnswer(2, 0x89, Bytes(54, 0));
  protocol::BroadcastAnswer too_short = Answer(2);
  too_short.bytes = testing::QueryAnswer(2, kSearchAnswer, Bytes(53, 0));
  protocol::BroadcastAnswer spoiled = Answer(3);
  spoiled.bytes[spoiled.bytes.size() / 2] ^= 0x01;
  testing::ScriptedPeer codec;
  const std::vector<FoundCard> cards =
      CardsFromAnswers(codec, {other_code, too_short, spoiled, Answer(4)});
  ASSERT_EQ(1u, cards.size());
  EXPECT_EQ(4, cards[0].id[0]);
}

}  // namespace
}  // namespace solvane::device
