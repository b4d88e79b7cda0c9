// The command sequence against a virtual card: connect, controller type, login, the export's
// commands, logout; and how the TCP peer copes with what a card sends.
#include "solvane/protocol/card_session.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/protocol/key_query.h"
#include "solvane/protocol/login.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/card.h"

namespace solvane::protocol {
namespace {

using cardsim::Behaviour;
using cardsim::Card;
using cardsim::CardConfig;
using Commands = std::vector<std::string>;

// Each test has a card of its own, on its own address.
CardConfig CardAt(const char* address) {
  CardConfig config;
  config.address = address;
  config.udp = false;
  config.state.controller_type = 0x0158;
  config.state.keys["Volume"] = int32_t{7};
  config.state.keys["FirmwareVersion"] = std::string("fw-1.2.3");
  return config;
}

Result NoCommands(CClientPeer&) { return RESULT_OK; }

TEST(RunCardCommand, RunsTheWholeSequenceAroundTheCommands) {
  Card card(CardAt("127.0.3.10"));
  ASSERT_EQ(0, card.Start());
  int32_t volume = 0;
  char version[kKeyTextBufferSize] = {};
  EXPECT_EQ(RESULT_OK, RunCardCommand("127.0.3.10", [&](CClientPeer& peer) {
              if (Result r = ReadKeyInt("Volume", peer, &volume); r != RESULT_OK) return r;
              return ReadKeyText("FirmwareVersion", peer, version);
            }));
  EXPECT_EQ(7, volume);
  EXPECT_STREQ("fw-1.2.3", version);
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16", "3/16", "7/2"}), card.Commands());
  const auto requests = card.Requests();
  EXPECT_EQ(CLedPacket::kUnknownControllerType, requests[0].controller_type);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(0x0158, requests[i].controller_type);
  card.Stop();
  EXPECT_EQ(0u, card.open_connections());
}

TEST(RunCardCommand, EndsWithoutLogoutWhenAskedTo) {
  Card card(CardAt("127.0.3.11"));
  ASSERT_EQ(0, card.Start());
  EXPECT_EQ(RESULT_OK, RunCardCommand("127.0.3.11", NoCommands, Ending::kNoLogout));
  EXPECT_EQ((Commands{"3/10", "7/1"}), card.Commands());
}

TEST(RunCardCommand, ReturnsTheFirstFailingCommandAndStillLogsOut) {
  Card card(CardAt("127.0.3.12"));
  ASSERT_EQ(0, card.Start());
  card.Script(3, 16, Behaviour::Refuse(0x0123));
  int32_t volume = -1;
  EXPECT_EQ(0x0123, RunCardCommand("127.0.3.12", [&](CClientPeer& peer) {
              return ReadKeyInt("Volume", peer, &volume);
            }));
  EXPECT_EQ(-1, volume);
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16", "7/2"}), card.Commands());
}

TEST(ParseCardAddress, RefusesEveryMalformedAddressBeforeAnythingIsSent) {
  // Sixteen characters with no terminator: only the first sixteen may be read.
  const char unterminated[16] = {'1', '2', '7', '.', '0', '.', '3', '.',
                                 '1', '3', '0', '0', '0', '0', '0', '0'};
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"null", nullptr},
      {"empty", ""},
      {"sixteen characters", "127.000.003.0013"},
      {"unterminated", unterminated},
      {"a number past 255", "127.0.3.256"},
      {"three parts", "127.0.3"},
      {"a leading zero", "127.0.03.1"},
      {"a trailing space", "127.0.3.1 "},
      {"a host name", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Ipv4 address;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, ParseCardAddress(c.text, &address));
    bool ran = false;
    EXPECT_EQ(RESULT_INVALID_ARGUMENT, RunCardCommand(c.text, [&](CClientPeer&) {
                ran = true;
                return RESULT_OK;
              }));
    EXPECT_FALSE(ran);
  }
  platform::Ipv4 address;
  ASSERT_EQ(RESULT_OK, ParseCardAddress("255.255.255.255", &address));
  EXPECT_EQ(platform::Ipv4::Broadcast(), address);
  ASSERT_EQ(RESULT_OK, ParseCardAddress("127.0.3.13", &address));
  EXPECT_EQ((platform::Ipv4{{127, 0, 3, 13}}), address);
}

TEST(RunCardCommand, NoCardListeningGives259) {
  bool ran = false;
  EXPECT_EQ(RESULT_NO_CONNECTION, RunCardCommand("127.0.3.14", [&](CClientPeer&) {
              ran = true;
              return RESULT_OK;
            }));
  EXPECT_FALSE(ran);
}

TEST(CClientPeer, ConnectGivesUpOnAnAddressThatNeverAnswersTheSyn) {
  // A listener whose accept queue is full drops every further SYN unanswered, as a card
  // behind a filtering router would.
  platform::Socket listener;
  ASSERT_EQ(0, listener.Open(platform::Socket::Type::kTcp));
  ASSERT_EQ(0, listener.Bind(platform::Ipv4{{127, 0, 3, 15}}, kCommandPort));
  ASSERT_EQ(0, listener.Listen(0));
  CClientPeer first;
  ASSERT_TRUE(first.Connect(platform::Ipv4{{127, 0, 3, 15}}));
  CClientPeer second;
  EXPECT_FALSE(second.Connect(platform::Ipv4{{127, 0, 3, 15}}));
  EXPECT_FALSE(second.IsOpen());
}

TEST(CClientPeer, TakesTheReplyUpToItsEndFlagAndDropsStrayBytes) {
  Card card(CardAt("127.0.3.16"));
  ASSERT_EQ(0, card.Start());
  Behaviour stray = Behaviour::StrayBytes({0x00, 0x5A, 0xA5, 0x01});
  stray.times = 1;
  card.Script(3, 16, stray);
  int32_t first = 0, second = 0;
  EXPECT_EQ(RESULT_OK, RunCardCommand("127.0.3.16", [&](CClientPeer& peer) {
              if (Result r = ReadKeyInt("Volume", peer, &first); r != RESULT_OK) return r;
              // Had the stray bytes stayed in the stream, this reply would not start a frame.
              return ReadKeyInt("Volume", peer, &second);
            }));
  EXPECT_EQ(7, first);
  EXPECT_EQ(7, second);
}

TEST(CClientPeer, ReassemblesAReplySplitOverThreeSegments) {
  Card card(CardAt("127.0.3.17"));
  ASSERT_EQ(0, card.Start());
  card.Script(3, 16, Behaviour::Split(3, 150));
  char version[kKeyTextBufferSize] = {};
  EXPECT_EQ(RESULT_OK, RunCardCommand("127.0.3.17", [&](CClientPeer& peer) {
              return ReadKeyText("FirmwareVersion", peer, version);
            }));
  EXPECT_STREQ("fw-1.2.3", version);
}

TEST(CClientPeer, ATricklingReplyEndsAtTheDeadlineOfTheWholeReply) {
  // The reply time-out restarted with every segment, so a card trickling its reply held a command
  // for minutes.
  Card card(CardAt("127.0.3.20"));
  ASSERT_EQ(0, card.Start());
  card.Script(3, 16, Behaviour::Split(60, 400));  // about 24 s for the whole reply
  Result read = RESULT_OK;
  bool open_after = true;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RESULT_NO_REPLY, RunCardCommand("127.0.3.20", [&](CClientPeer& peer) {
              int32_t volume = 0;
              read = ReadKeyInt("Volume", peer, &volume);
              open_after = peer.IsOpen();
              return read;
            }));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(RESULT_NO_REPLY, read);
  EXPECT_LT(took, std::chrono::seconds(kCommandTimeoutSeconds + 4));
  // Half a reply was left in the stream: the connection is closed, the logout never sent.
  EXPECT_FALSE(open_after);
  EXPECT_EQ((Commands{"3/10", "7/1", "3/16"}), card.Commands());
}

TEST(CClientPeer, ASendToACardThatStopsReadingFailsAfterTheStallTimeOutAndCloses) {
  // Sends had no bound: a card that stopped reading held a command for minutes.
  const platform::Ipv4 address{{127, 0, 3, 21}};
  platform::Socket listener;
  ASSERT_EQ(0, listener.Open(platform::Socket::Type::kTcp));
  ASSERT_EQ(0, listener.Bind(address, 0));  // any free port: only this test connects to it
  ASSERT_EQ(0, listener.Listen(1));
  uint16_t port = 0;
  ASSERT_EQ(0, listener.LocalAddress(nullptr, &port));
  CClientPeer peer;
  ASSERT_TRUE(peer.Connect(address, port));
  platform::Socket accepted;  // accepted, never read
  ASSERT_EQ(0, listener.Accept(1000, &accepted, nullptr, nullptr));
  // Far more than the kernel buffers on both ends hold.
  const std::vector<uint8_t> document(16 << 20, 0x00);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RESULT_NO_REPLY, ExecuteLongCommand(peer, 0, document));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(kSendStallTimeoutMs + 5000));
  EXPECT_FALSE(peer.IsOpen());
}

TEST(CClientPeer, ACardClosingAfterTheLoginFailsEveryLaterCommandWithoutTraffic) {
  Card card(CardAt("127.0.3.18"));
  ASSERT_EQ(0, card.Start());
  card.Script(7, 1, Behaviour::CloseAfterReply());
  std::vector<Result> results;
  bool open_after_first = true;
  EXPECT_EQ(RESULT_NO_REPLY, RunCardCommand("127.0.3.18", [&](CClientPeer& peer) {
              int32_t v = 0;
              results.push_back(ReadKeyInt("Volume", peer, &v));
              open_after_first = peer.IsOpen();
              results.push_back(ReadKeyInt("Volume", peer, &v));
              results.push_back(ExecuteCommand(peer, 3, 17, std::vector<uint8_t>{5}));
              return results.front();
            }));
  EXPECT_EQ((std::vector<Result>{RESULT_NO_REPLY, RESULT_NO_REPLY, RESULT_NO_REPLY}), results);
  EXPECT_FALSE(open_after_first);
  // Nothing after the login reached the card, the logout included.
  EXPECT_EQ((Commands{"3/10", "7/1"}), card.Commands());
}

TEST(CClientPeer, DropsAReplyThatDoesNotStartWithTheStartFlag) {
  Card card(CardAt("127.0.3.19"));
  ASSERT_EQ(0, card.Start());
  Behaviour junk = Behaviour::Prefix({0x00});
  junk.times = 1;
  card.Script(3, 16, junk);
  Result first = RESULT_OK;
  int32_t volume = 0;
  EXPECT_EQ(RESULT_OK, RunCardCommand("127.0.3.19", [&](CClientPeer& peer) {
              first = ReadKeyInt("Volume", peer, &volume);
              EXPECT_TRUE(peer.IsOpen());  // a dropped reply leaves the connection usable
              return ReadKeyInt("Volume", peer, &volume);
            }));
  EXPECT_EQ(RESULT_NO_REPLY, first);
  EXPECT_EQ(7, volume);
}

}  // namespace
}  // namespace solvane::protocol
