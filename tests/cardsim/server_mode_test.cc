// The virtual card in server mode, against a host listener of the test's own: the heartbeat
// bytes, commands over the card's connection, and how the card comes back after losing it.
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/platform/tick.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/key_query.h"
#include "solvane/protocol/login.h"
#include "tests/cardsim/host_side.h"
#include "tools/cardsim/card.h"

namespace solvane::cardsim {
namespace {

using testing::Bytes;
using testing::HostLink;
using testing::HostListener;
using testing::ReceivedFrame;

// Holds a flag byte and an escape byte, so the heartbeat must be escaped to arrive whole.
constexpr std::array<uint8_t, 16> kIdentifier = {0x00, 0x11, 0xA5, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                 0x88, 0x99, 0x5B, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The base setup for most tests here: no UDP, and the card dials the listener, so the listener
// must exist first. The restart pause of 400 ms is well above the reconnect pause of 100 ms, so a
// test can tell the two apart by waiting in between. Tests adjust fields such as heartbeat_ms
// afterwards.
CardConfig ServerCard(const HostListener& host, const char* address) {
  CardConfig config;
  config.address = address;
  config.udp = false;
  config.server = host.address();
  config.heartbeat_ms = 200;
  config.reconnect_ms = 100;
  config.restart_ms = 400;
  config.state.identifier = kIdentifier;
  config.state.name = {'L', 'o', 'b', 'b', 'y'};
  config.state.keys["FirmwareVersion"] = std::string("100");
  return config;
}

// Reads one key over the link and hands back its text, with the outcome in *result. The buffer
// starts as zeros, so the returned string is empty if the read writes nothing into it; callers
// that care only about the outcome ignore the return value.
std::string KeyText(HostLink& link, const char* name, int32_t* result) {
  char text[protocol::kKeyTextBufferSize] = {};
  *result = protocol::ReadKeyText(name, link, text);
  return text;
}

// The frame header bytes before the checks, for sequence 1: start flag, format word, the fixed
// bytes, the controller type, the sequence number, header byte 15.
Bytes HeartbeatHeader(uint16_t controller_type, uint8_t byte15) {
  // These are bytes 0 to 22 of the unescaped frame, so byte15 lands at index 15. The controller
  // type goes low byte first: 0x0458 becomes 0x58, 0x04. The caller appends the length at 23 and
  // 24 and the three check bytes at 25 to 27.
  return {0xA5,
          0x00,
          0x00,
          0x00,
          0x00,
          0x05,
          0x02,
          static_cast<uint8_t>(controller_type),
          static_cast<uint8_t>(controller_type >> 8),
          0x02,
          0x00,
          0x01,
          0x00,
          0x00,
          0x81,
          byte15,
          0x00,
          0x00,
          0x00,
          0x00,
          0x00,
          0x00,
          0x00};
}

// Each case builds the whole expected frame by hand and compares it with the unescaped bytes
// received. Without a name the frame is 23 + 2 + 3 + 4 + 52 + 1 = 85 bytes; the name field adds
// 16, giving 101. Kind 64 carries the name even when heartbeat_name is false, kind 48 only when it
// is true.
TEST(ServerMode, HeartbeatIsTheFrameTheHostExpects) {
  const struct {
    const char* what;
    uint16_t kind;
    bool name;
    uint8_t byte15;
    size_t length;
  } cases[] = {
      {"kind 64 with the name", 64, true, 0x96, 101},
      {"kind 64 always carries the name", 64, false, 0x96, 101},
      {"kind 48 with the name", 48, true, 0x96, 101},
      {"kind 48 without it", 48, false, 0x96, 85},
      {"another header byte 15", 64, true, 0x97, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostListener host;
    ASSERT_TRUE(host.ok());
    CardConfig config = ServerCard(host, "127.0.9.1");
    config.heartbeat_ms = 60000;  // only the one sent on connecting
    config.heartbeat_kind = c.kind;
    config.heartbeat_name = c.name;
    config.heartbeat_header_byte15 = c.byte15;
    config.heartbeat_values = {0x11223344, 1, 0xFFFFFFFE};
    config.state.controller_type = 0x0458;
    Card card(config);
    ASSERT_EQ(0, card.Start());
    std::unique_ptr<HostLink> link = host.Accept(3000);
    ASSERT_NE(nullptr, link);
    ReceivedFrame beat;
    ASSERT_TRUE(link->NextHeartbeat(3000, &beat));
    EXPECT_EQ(protocol::FrameFault::kNone, beat.fault);  // the SDK checks the CRC and header

    // The payload is 4 bytes with the kind, 20 zeros, 12 bytes of values and 16 of identifier, 52
    // in all, or 68 with the name. The frame's length field counts four more, for the bytes just
    // in front of the payload: 56 or 72.
    const uint8_t payload_length = c.length == 101 ? 68 : 52;
    Bytes expected = HeartbeatHeader(0x0458, c.byte15);
    expected.insert(expected.end(), {static_cast<uint8_t>(payload_length + 4), 0x00});
    expected.insert(expected.end(), {0, 0, 0});  // CRC and header check: compared by the SDK
    expected.insert(expected.end(), {0x02, 0x83, payload_length, 0x00});
    expected.insert(expected.end(), {0x00, 0x00, static_cast<uint8_t>(c.kind), 0x00});
    expected.insert(expected.end(), 20, 0x00);
    expected.insert(expected.end(),
                    {0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF});
    expected.insert(expected.end(), kIdentifier.begin(), kIdentifier.end());
    if (c.length == 101) {
      expected.insert(expected.end(), {'L', 'o', 'b', 'b', 'y'});
      expected.insert(expected.end(), 11, 0x00);
    }
    expected.push_back(0x5A);
    // Has to end the test on a mismatch, since the next line writes to fixed positions in raw.
    ASSERT_EQ(c.length, beat.raw.size());
    for (size_t at : {25, 26, 27}) beat.raw[at] = 0;
    EXPECT_EQ(expected, beat.raw);
    // Escaped on the wire: no flag byte inside.
    ASSERT_LT(c.length, beat.wire.size());
    // Skips the first and last bytes, which are the flags themselves. The 0xA5 and 0x5B in
    // kIdentifier need escaping, which makes wire longer than raw.
    for (size_t i = 1; i + 1 < beat.wire.size(); ++i) {
      EXPECT_TRUE(beat.wire[i] != 0xA5 && beat.wire[i] != 0x5A) << i;
    }
    card.Stop();
  }
}

TEST(ServerMode, AnswersCommandsOnItsConnectionBetweenHeartbeats) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  CardConfig config = ServerCard(host, "127.0.9.2");
  config.heartbeat_ms = 100;  // heartbeats keep landing between the replies
  Card card(config);
  ASSERT_EQ(0, card.Start());
  std::unique_ptr<HostLink> link = host.Accept(3000);
  ASSERT_NE(nullptr, link);
  EXPECT_EQ("127.0.9.2", platform::FormatIpv4(link->peer()));

  int32_t result = 0;
  KeyText(*link, "FirmwareVersion", &result);
  EXPECT_EQ(2, result);  // the card's reason for "not logged in"
  ASSERT_EQ(RESULT_OK, protocol::Login(*link));
  EXPECT_EQ("100", KeyText(*link, "FirmwareVersion", &result));
  EXPECT_EQ(RESULT_OK, result);
  // At a 100 ms period this leaves room for two more heartbeats, so the next reply has to be
  // picked out from among them, and with the one sent on connecting the count reaches the three
  // checked below.
  platform::SleepMillis(250);
  EXPECT_EQ(3, protocol::ReadKeyInt("NoSuchKey", *link, &result));

  // The card logs a command even when it refuses it: the first key read came before the login 7/1,
  // and the last one asked for an unknown key.
  EXPECT_EQ((std::vector<std::string>{"3/16", "7/1", "3/16", "3/16"}), card.Commands());
  EXPECT_EQ("127.0.0.1", card.Requests()[0].from);
  ReceivedFrame beat;
  EXPECT_TRUE(link->NextHeartbeat(1000, &beat));
  EXPECT_GE(card.heartbeats_sent(), 3u);
  EXPECT_EQ(1u, card.server_connections());
  card.Stop();
  EXPECT_TRUE(link->WaitForClose(1000));
}

// Login belongs to one connection. The connection is ended once by the card and once by the host,
// and after each the card must dial in again and greet with a heartbeat; the 60 s period keeps a
// timed heartbeat from being mistaken for that greeting.
TEST(ServerMode, EachNewConnectionHeartbeatsAtOnceAndLogsInAgain) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  CardConfig config = ServerCard(host, "127.0.9.3");
  config.heartbeat_ms = 60000;
  Card card(config);
  ASSERT_EQ(0, card.Start());
  std::unique_ptr<HostLink> first = host.Accept(3000);
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(RESULT_OK, protocol::Login(*first));

  card.DropServerConnection();
  EXPECT_TRUE(first->WaitForClose(1000));
  std::unique_ptr<HostLink> second = host.Accept(3000);
  ASSERT_NE(nullptr, second);
  ReceivedFrame frame;
  // NextFrame, not NextHeartbeat, so the test fails if anything else comes first.
  ASSERT_TRUE(second->NextFrame(1000, &frame));
  EXPECT_TRUE(frame.heartbeat());
  int32_t result = 0;
  KeyText(*second, "FirmwareVersion", &result);
  // Reason 2 again: the login made on the first connection does not carry over.
  EXPECT_EQ(2, result);

  second->Close();  // the host ends it this time
  std::unique_ptr<HostLink> third = host.Accept(3000);
  ASSERT_NE(nullptr, third);
  ASSERT_TRUE(third->NextHeartbeat(1000, &frame));
  EXPECT_TRUE(card.WaitForServerConnections(3, 1000));
  EXPECT_TRUE(card.server_connected());
  card.Stop();
  EXPECT_FALSE(card.server_connected());
}

TEST(ServerMode, KeepsTryingUntilTheHostListens) {
  uint16_t port = 0;
  {
    HostListener probe;  // a port that is free, then closed again
    ASSERT_TRUE(probe.ok());
    port = probe.port();
  }
  // Built by hand because ServerCard needs a listener, and here none may exist yet. The card gets
  // only the port number that the probe has given up.
  CardConfig config;
  config.address = "127.0.9.4";
  config.udp = false;
  config.server = "127.0.0.1:" + std::to_string(port);
  config.reconnect_ms = 50;
  Card card(config);
  ASSERT_EQ(0, card.Start());
  platform::SleepMillis(300);  // several refused attempts
  EXPECT_EQ(0u, card.server_connections());
  HostListener host(port);
  ASSERT_TRUE(host.ok());
  std::unique_ptr<HostLink> link = host.Accept(3000);
  ASSERT_NE(nullptr, link);
  ReceivedFrame beat;
  EXPECT_TRUE(link->NextHeartbeat(1000, &beat));
  EXPECT_EQ(1u, card.server_connections());
}

// Both commands take the card away, each leaving a different trace in its keys: the restart brings
// Restarts to 1, the storage switch sets work_path_at to sd. The key is read only after the card
// is back.
TEST(ServerMode, RestartClosesTheConnectionAndTheCardComesBackLater) {
  const struct {
    const char* what;
    uint8_t group, code;
    const char* key;
    KeyValue after;
  } cases[] = {
      {"restart", 5, 4, "Restarts", int32_t{1}},
      {"working storage switch", 3, 18, "work_path_at", std::string("sd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostListener host;
    ASSERT_TRUE(host.ok());
    CardConfig config = ServerCard(host, "127.0.9.5");
    config.heartbeat_ms = 60000;
    Card card(config);
    ASSERT_EQ(0, card.Start());
    std::unique_ptr<HostLink> link = host.Accept(3000);
    ASSERT_NE(nullptr, link);
    ASSERT_EQ(RESULT_OK, protocol::Login(*link));
    const uint8_t storage_sd = 1;
    ASSERT_EQ(RESULT_OK, protocol::ExecuteCommand(*link, c.group, c.code, {&storage_sd, 1}));
    EXPECT_TRUE(link->WaitForClose(1000));
    EXPECT_TRUE(card.restarting());
    // 200 ms lies between reconnect_ms 100 and restart_ms 400: a card that merely reconnected
    // would be accepted here, one that restarts must not be.
    EXPECT_EQ(nullptr, host.Accept(200));  // away for the restart, not the shorter reconnect

    std::unique_ptr<HostLink> again = host.Accept(3000);
    ASSERT_NE(nullptr, again);
    ReceivedFrame frame;
    ASSERT_TRUE(again->NextFrame(1000, &frame));
    EXPECT_TRUE(frame.heartbeat());
    EXPECT_FALSE(card.restarting());
    EXPECT_EQ(c.after, card.State().keys[c.key]);
    EXPECT_EQ(2u, card.server_connections());
    card.Stop();
  }
}

TEST(ServerMode, SilentCardKeepsItsConnectionAndSaysNothing) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  CardConfig config = ServerCard(host, "127.0.9.6");
  config.heartbeat_ms = 100;
  Card card(config);
  ASSERT_EQ(0, card.Start());
  std::unique_ptr<HostLink> link = host.Accept(3000);
  ASSERT_NE(nullptr, link);
  ReceivedFrame frame;
  ASSERT_TRUE(link->NextHeartbeat(1000, &frame));

  // Silence means that the connection stays open while heartbeats stop and requests go unanswered,
  // which the host sees as RESULT_NO_REPLY and not as a closed link.
  card.GoSilent(true);
  // Ends only after 150 ms with no frame. That is longer than the 100 ms period, so a card still
  // beating would keep the loop going instead of passing.
  while (link->NextFrame(150, &frame)) {
  }  // what was already on its way
  EXPECT_FALSE(link->NextFrame(500, &frame));
  EXPECT_EQ(RESULT_NO_REPLY, protocol::ExecuteCommand(*link, 3, 10, {}, 1));
  EXPECT_FALSE(link->closed_by_card());
  // A request that arrives during the silence is not logged as a command either.
  EXPECT_TRUE(card.Commands().empty());

  card.GoSilent(false);
  EXPECT_TRUE(link->NextHeartbeat(1000, &frame));
  EXPECT_EQ(RESULT_OK, protocol::Login(*link));
  EXPECT_EQ(1u, card.server_connections());
}

TEST(ServerMode, WithoutHeartbeatsTheCardStillAnswers) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  CardConfig config = ServerCard(host, "127.0.9.7");
  config.heartbeat_ms = 100;
  Card card(config);
  // Must come before Start, or the heartbeat sent on connecting could already be out.
  card.SetHeartbeats(false);
  ASSERT_EQ(0, card.Start());
  std::unique_ptr<HostLink> link = host.Accept(3000);
  ASSERT_NE(nullptr, link);
  ReceivedFrame frame;
  EXPECT_FALSE(link->NextFrame(400, &frame));  // not even the one on connecting
  EXPECT_EQ(RESULT_OK, protocol::Login(*link));

  EXPECT_TRUE(card.SendHeartbeatNow());
  ASSERT_TRUE(link->NextFrame(1000, &frame));
  EXPECT_TRUE(frame.heartbeat());
  card.SetHeartbeats(true);
  EXPECT_TRUE(link->NextHeartbeat(1000, &frame));
}

// ReceivedFrame numbers the reads a frame began and ended in, and that is how the test sees how
// writes were grouped. The long period keeps timed heartbeats out, so the ones after the first are
// those asked for here.
TEST(ServerMode, HeartbeatSharesAWriteWithAReplyOrComesInPieces) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  CardConfig config = ServerCard(host, "127.0.9.8");
  config.heartbeat_ms = 60000;
  Card card(config);
  ASSERT_EQ(0, card.Start());
  std::unique_ptr<HostLink> link = host.Accept(3000);
  ASSERT_NE(nullptr, link);
  ReceivedFrame connect_beat;
  // Taken off the link first so it is not mistaken for a scripted one; its size is later the
  // yardstick for the heartbeat sent in pieces.
  ASSERT_TRUE(link->NextHeartbeat(1000, &connect_beat));

  for (auto joined :
       {HeartbeatScript::Joined::kBeforeNextReply, HeartbeatScript::Joined::kAfterNextReply}) {
    const bool before = joined == HeartbeatScript::Joined::kBeforeNextReply;
    SCOPED_TRACE(before ? "before the reply" : "after the reply");
    HeartbeatScript script;
    script.joined = joined;
    // The script has to be in place before the request, because it acts on the next reply.
    card.ScriptHeartbeat(script);
    ASSERT_TRUE(link->SendRequest(3, 10, {}));
    ReceivedFrame first, second;
    ASSERT_TRUE(link->NextFrame(1000, &first));
    ASSERT_TRUE(link->NextFrame(1000, &second));
    EXPECT_EQ(before, first.heartbeat());
    EXPECT_EQ(!before, second.heartbeat());
    EXPECT_EQ(first.last_read, second.first_read);  // one write, one read
    EXPECT_EQ(protocol::FrameFault::kNone, (before ? first : second).fault);
  }

  HeartbeatScript split;
  split.segments = 3;
  split.segment_delay_ms = 100;
  card.ScriptHeartbeat(split);
  // SendHeartbeatNow returns once the last piece is out; meanwhile the host reads.
  std::thread sender([&] { EXPECT_TRUE(card.SendHeartbeatNow()); });
  ReceivedFrame pieces;
  const bool arrived = link->NextHeartbeat(2000, &pieces);
  // Joined before the assertion, since a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  sender.join();
  ASSERT_TRUE(arrived);
  // Counts reads inclusively: a frame begun in read 5 and ended in read 7 took 3. The 100 ms
  // pauses keep the pieces from merging into one read.
  EXPECT_GE(pieces.last_read - pieces.first_read + 1, 3u);
  EXPECT_EQ(protocol::FrameFault::kNone, pieces.fault);
  EXPECT_EQ(connect_beat.raw.size(), pieces.raw.size());

  ASSERT_TRUE(card.SendHeartbeatNow());  // the script was for one heartbeat
  ReceivedFrame whole;
  ASSERT_TRUE(link->NextHeartbeat(1000, &whole));
  EXPECT_EQ(whole.first_read, whole.last_read);
}

TEST(ServerMode, HeartbeatsRecurAtTheirPeriod) {
  HostListener host;
  ASSERT_TRUE(host.ok());
  CardConfig config = ServerCard(host, "127.0.9.9");
  config.heartbeat_ms = 300;
  Card card(config);
  ASSERT_EQ(0, card.Start());
  std::unique_ptr<HostLink> link = host.Accept(3000);
  ASSERT_NE(nullptr, link);
  ReceivedFrame beats[3];
  for (ReceivedFrame& beat : beats) ASSERT_TRUE(link->NextHeartbeat(2000, &beat));
  // Loose bounds: neither a burst nor a missed period.
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(beats[i].tick - beats[i - 1].tick, 200u);
    EXPECT_LE(beats[i].tick - beats[i - 1].tick, 1500u);
  }
}

}  // namespace
}  // namespace solvane::cardsim
