// The login digest and challenge, and how a card's answers to the login steer the sequence.
#include "solvane/protocol/login.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/protocol/card_session.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/card.h"

namespace solvane::protocol {
namespace {

using cardsim::Behaviour;
using cardsim::Card;
using cardsim::CardConfig;
using Bytes = std::vector<uint8_t>;
using Commands = std::vector<std::string>;

// Sets up a simulated card reachable without UDP. The type 0x0258 is what the first login test
// later looks for in the login request's header. Each test here passes an address of its own, so
// the cards do not share an endpoint.
CardConfig CardAt(const char* address) {
  CardConfig config;
  config.address = address;
  config.udp = false;
  config.state.controller_type = 0x0258;
  return config;
}

// An empty command body: whatever RunCardCommand returns with it comes from the session around it,
// the type query and the login.
Result NoCommands(CClientPeer&) { return RESULT_OK; }

TEST(DrawChallenge, EveryByteLiesBetween2And254AndBothEndsOccur) {
  // 4000 draws of 16 bytes give 64,000 bytes over 253 possible values, about 253 of each, so a
  // random run that misses one value is practically impossible.
  std::set<int> seen;
  for (int i = 0; i < 4000; ++i) {
    for (uint8_t b : DrawChallenge()) seen.insert(b);
  }
  EXPECT_EQ(2, *seen.begin());
  EXPECT_EQ(254, *seen.rbegin());
  // With the ends fixed at 2 and 254, a count of 254 - 2 + 1 = 253 proves there is no gap between
  // them.
  EXPECT_EQ(253u, seen.size());
}

TEST(BuildLoginPayload, HashesTheMessageLaidOutByHand) {
  const sdk::LoginValues values = {{0x10, 0x11, 0x12, 0x13},
                                   {0x20, 0x21},
                                   {0x30, 0x31},
                                   {0x40, 0x41, 0x42, 0x43},
                                   {0x50, 0x51, 0x52, 0x53}};
  LoginChallenge challenge;
  // Sixteen different bytes, 0xA0 to 0xAF, so a challenge copied in another order or to another
  // offset changes the digest.
  for (size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<uint8_t>(0xA0 + i);
  // A, B, the challenge, C, "guest" padded to 32, D, E.
  const uint8_t a_b[] = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21};
  const uint8_t c_user[] = {0x30, 0x31, 'g', 'u', 'e', 's', 't'};
  const uint8_t d_e[] = {0x40, 0x41, 0x42, 0x43, 0x50, 0x51, 0x52, 0x53};
  // The parts fill 6 + 16 + 2 + 32 + 8 = 64 bytes. Starting from zeros supplies the 27 padding
  // bytes behind "guest".
  Bytes message(64, 0);
  auto at = std::copy(std::begin(a_b), std::end(a_b), message.begin());
  at = std::copy(challenge.begin(), challenge.end(), at);
  std::copy(std::begin(c_user), std::end(c_user), at);
  // D and E go to the fixed offset 56. The copy before ended at 22 + 7 = 29, right behind "guest",
  // not at the end of its 32-byte field.
  std::copy(std::begin(d_e), std::end(d_e), message.begin() + 56);
  const auto digest = util::Sha1Of(message);

  const LoginPayload payload = BuildLoginPayload(values, challenge);
  // The payload pads the user name to 128 bytes, unlike the 32 used inside the hashed message. The
  // challenge follows at 128 and the 20-byte SHA-1 at 144, 164 bytes in all.
  Bytes user(payload.begin(), payload.begin() + 128);
  Bytes expected_user(128, 0);
  std::copy_n("guest", 5, expected_user.begin());
  EXPECT_EQ(expected_user, user);
  EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), payload.begin() + 128));
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), payload.begin() + 144));
}

TEST(Login, TwoLoginsDifferOnlyInChallengeAndDigestAndTheCardAcceptsBoth) {
  Card card(CardAt("127.0.3.30"));
  ASSERT_EQ(0, card.Start());
  // Each call runs a whole session of its own, so the card records two separate logins.
  ASSERT_EQ(RESULT_OK, RunCardCommand("127.0.3.30", NoCommands));
  ASSERT_EQ(RESULT_OK, RunCardCommand("127.0.3.30", NoCommands));
  std::vector<Bytes> logins;
  for (const auto& r : card.Requests()) {
    if (r.group == 7 && r.code == 1) {
      logins.push_back(r.payload);
      EXPECT_EQ(0x0258, r.controller_type);  // learned from 3/10 first
    }
  }
  ASSERT_EQ(2u, logins.size());
  ASSERT_EQ(164u, logins[0].size());
  ASSERT_EQ(164u, logins[1].size());
  EXPECT_TRUE(std::equal(logins[0].begin(), logins[0].begin() + 128, logins[1].begin()));
  EXPECT_FALSE(
      std::equal(logins[0].begin() + 128, logins[0].begin() + 144, logins[1].begin() + 128));
  // The digest covers the challenge, so a fresh challenge must change it even though user and
  // login values are the same.
  EXPECT_FALSE(std::equal(logins[0].begin() + 144, logins[0].end(), logins[1].begin() + 144));
}

TEST(Login, RefusalsEndTheSequenceWithoutALogout) {
  // A nonzero reason from the card is returned unchanged as the result, while reason 0 is turned
  // into RESULT_REFUSED.
  const struct {
    const char* what;
    Behaviour behaviour;
    bool other_login_values;
    Result result;
  } cases[] = {
      {"refused with reason 0", Behaviour::Refuse(0), false, RESULT_REFUSED},
      {"refused with a reason", Behaviour::Refuse(0x0321), false, 0x0321},
      {"no reply", Behaviour::Close(), false, RESULT_NO_REPLY},
      // The card hashes other login values, so the digest does not match; it says why.
      {"wrong digest", Behaviour{}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Card card(CardAt("127.0.3.31"));
    card.Script(7, 1, c.behaviour);
    // One flipped bit in the last byte of E on the card's side is enough for the two SHA-1 digests
    // to disagree.
    if (c.other_login_values) card.Mutate([](cardsim::CardState& s) { s.login_values.e[3] ^= 1; });
    ASSERT_EQ(0, card.Start());
    bool ran = false;
    EXPECT_EQ(c.result, RunCardCommand("127.0.3.31", [&](CClientPeer&) {
                ran = true;
                return RESULT_OK;
              }));
    EXPECT_FALSE(ran);
    // The exact list shows that nothing was sent after the failed login, neither a body command
    // nor a logout.
    EXPECT_EQ((Commands{"3/10", "7/1"}), card.Commands());
  }
}

TEST(OpenCardSession, ACardThatDoesNotTellItsTypeStillGetsALogin) {
  const struct {
    const char* what;
    Behaviour behaviour;
  } cases[] = {
      {"silent", Behaviour::Silent()},
      {"refuses", Behaviour::Refuse(0)},
      {"acknowledges instead of answering", Behaviour::ReplyCode(0x01)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Card card(CardAt("127.0.3.32"));
    // Three ways for 3/10 to yield no type: no answer, a refusal, and a reply of the wrong kind.
    // None of them may stop the login that follows.
    card.Script(3, 10, c.behaviour);
    ASSERT_EQ(0, card.Start());
    CClientPeer peer;
    EXPECT_EQ(RESULT_OK, OpenCardSession(peer, platform::Ipv4{{127, 0, 3, 32}}));
    EXPECT_EQ(CLedPacket::kUnknownControllerType, peer.controller_type());
    const auto requests = card.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(7, requests[1].group);
    EXPECT_EQ(CLedPacket::kUnknownControllerType, requests[1].controller_type);
  }
}

TEST(Card, RefusesCommandsBeforeTheLogin) {
  Card card(CardAt("127.0.3.33"));
  ASSERT_EQ(0, card.Start());
  CClientPeer peer;
  ASSERT_TRUE(peer.Connect(platform::Ipv4{{127, 0, 3, 33}}));
  // The same command is sent three times, and the reason tells the card's state: 2 while not
  // logged in, 4 once the login is passed and the command itself is looked at. The last 2 shows
  // that the logout closes the session although the peer has not connected again.
  EXPECT_EQ(2, ExecuteCommand(peer, 0x7E, 1, Bytes{5}));
  ASSERT_EQ(RESULT_OK, Login(peer));
  EXPECT_EQ(4, ExecuteCommand(peer, 0x7E, 1, Bytes{5}));  // past the login: not a command it knows
  EXPECT_EQ(RESULT_OK, Logout(peer));
  EXPECT_EQ(2, ExecuteCommand(peer, 0x7E, 1, Bytes{5}));
}

}  // namespace
}  // namespace solvane::protocol
