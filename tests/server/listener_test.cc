// The listener against cards made of plain sockets: the card list, heartbeats, replies, the
// watchdog, lookups and the limits, with the clock in the test's hand.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "solvane.h"

#include "server_fixtures.h"
#include "solvane/platform/tick.h"
#include "solvane/protocol/exchange.h"
#include "solvane/server/led_block_server.h"
#include "tests/support/scripted_peer.h"

namespace solvane::server {
namespace {

using testing::Bytes;
using testing::HeartbeatFrame;
using testing::HeartbeatSpec;
using testing::SocketCard;

// Polls until the condition holds or the time is up, and leaves it to the caller to fail the test.
// It runs on the real clock and not on tick_, so waiting works while the listener's own clock
// stands still.
template <class Condition>
bool WaitFor(Condition condition, uint32_t timeout_ms = 3000) {
  const uint32_t began = platform::TickCount();
  while (!condition()) {
    if (platform::TickCount() - began > timeout_ms) return false;
    platform::SleepMillis(2);
  }
  return true;
}

// A different seed makes a different identifier. The default kind, 64, carries both identifier and
// name.
HeartbeatSpec Beat(uint8_t seed, const std::string& name, uint16_t kind = 64) {
  HeartbeatSpec spec;
  spec.kind = kind;
  spec.id = testing::IdOf(seed);
  spec.name = testing::NameOf(name);
  return spec;
}

// Runs one listener per test with its clock replaced by tick_. Time passes for the watchdog only
// when a test changes tick_, and sessions are retired only when it calls Sweep.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override { StartWith({}); }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  // Also replaces a running listener, for tests that need other limits than SetUp gave. Port 0
  // lets the system pick a free port, which the cards then read from port().
  void StartWith(CBlockServer::Options base) {
    if (server_) server_->Stop();
    CLedBlockServer::Options o;
    o.base = base;
    o.log_dir = dir_.path();
    o.tick = [this] { return tick_.load(); };
    o.sweep_ms = 3600 * 1000;  // the test sweeps by hand
    server_ = std::make_unique<CLedBlockServer>(std::move(o));
    ASSERT_EQ(0, server_->Start(0));
  }
  // A card connected and in the table.
  std::unique_ptr<SocketCard> Connect() {
    auto card = std::make_unique<SocketCard>();
    // A client's connect can succeed before the listener has accepted it, so the count is taken
    // first and the wait ends once it has grown.
    const size_t before = server_->session_count();
    EXPECT_TRUE(card->Connect(server_->port()));
    EXPECT_TRUE(WaitFor([&] { return server_->session_count() > before; }));
    return card;
  }
  std::vector<CardListing> List() const {
    // No test here has more than three cards in the table, so 16 rows hold them all.
    std::vector<CardListing> l(16);
    l.resize(server_->CardList(l.data(), l.size()));
    return l;
  }
  // Heartbeats are handled in order, so once `id` is known every earlier frame was read too.
  void SendAndWaitFor(SocketCard& card, const HeartbeatSpec& spec) {
    ASSERT_TRUE(card.Send(HeartbeatFrame(spec)));
    CardId id;
    std::copy(spec.id.begin(), spec.id.end(), id.begin());
    // An identifier that some session already carries ends this wait at once, so it proves
    // something only for one that is new to the listener.
    ASSERT_TRUE(WaitFor([&] { return server_->Lookup(id) != nullptr; }));
  }
  // Joins the log files in whatever order the directory gives them, which is enough for finding a
  // single entry.
  std::string Log() const {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(dir_.path())) {
      all += testing::ReadFile(f.path());
    }
    return all;
  }

  // Declared before the server, so both outlive it: the server logs into dir_ and its tick
  // callback reads tick_.
  testing::TempDir dir_;
  std::atomic<uint32_t> tick_{1000};
  std::unique_ptr<CLedBlockServer> server_;
};

TEST_F(Listener, TheCardListFollowsHeartbeats) {
  auto card = Connect();
  auto list = List();
  ASSERT_EQ(1u, list.size());
  // Until its first heartbeat a card is listed with a zero identifier. Other tests rely on this
  // and look such a session up with CardId{}.
  EXPECT_EQ(CardId{}, list[0].identifier);
  EXPECT_EQ(CardName{}, list[0].name);
  EXPECT_FALSE(list[0].registered);
  EXPECT_EQ(protocol::CLedPacket::kUnknownControllerType, list[0].controller_type);
  EXPECT_EQ((platform::Ipv4{{127, 0, 0, 1}}), list[0].peer_address);

  HeartbeatSpec first = Beat(1, "Lobby");
  first.controller_type = 0x0358;
  first.header_byte15 = 0x44;
  SendAndWaitFor(*card, first);
  // Only the first heartbeat sets the model; a short kind 48 changes the identifier alone.
  HeartbeatSpec second = Beat(2, "Other", 48);
  second.with_name = false;
  second.controller_type = 0x0158;
  second.header_byte15 = 0x96;
  SendAndWaitFor(*card, second);
  list = List();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(testing::IdOf(2), list[0].identifier);
  EXPECT_EQ(testing::NameOf("Lobby"), list[0].name);
  EXPECT_TRUE(list[0].registered);
  EXPECT_EQ(0x0358, list[0].controller_type);
  CardId old_id;
  const auto first_id = testing::IdOf(1);
  std::copy(first_id.begin(), first_id.end(), old_id.begin());
  // The session has moved to the new identifier, and the old one must no longer lead to it.
  EXPECT_EQ(nullptr, server_->Lookup(old_id));
  auto session = server_->Lookup(list[0].identifier);
  ASSERT_NE(nullptr, session);
  EXPECT_EQ(0x44, session->header_byte15());
  // A kind the listener does not know changes nothing but the time it was last heard.
  tick_ = 5000;
  ASSERT_TRUE(card->Send(HeartbeatFrame(Beat(3, "Third", 7))));
  // The last heartbeat came at tick 1000, so the row shows 4000 until the new one is read and 0
  // afterwards. Without this wait the next two checks could pass before the frame was handled.
  ASSERT_TRUE(WaitFor([&] { return List()[0].last_heard_ms_ago == 0; }));
  EXPECT_EQ(testing::IdOf(2), List()[0].identifier);
  EXPECT_EQ(testing::NameOf("Lobby"), List()[0].name);
  // Skips the 19 characters in front of the first entry. The name, the word "heart" and two
  // newlines are 5 + 5 + 2 = 12 characters.
  EXPECT_EQ("Lobbyheart\n\n", Log().substr(19, 12));
}

TEST_F(Listener, RepliesReachTheWaitingCommandHoweverTheyArrive) {
  auto card = Connect();
  SendAndWaitFor(*card, Beat(1, "Lobby"));
  auto session = server_->Lookup(List()[0].identifier);
  // The same acknowledgement is used in all cases; only the way it is written to the socket
  // differs.
  const Bytes ack = solvane::testing::ShortReply(3, 0x01, {0, 0});
  const struct {
    const char* what;
    std::vector<Bytes> writes;
  } cases[] = {
      {"joined with a heartbeat", {[&] {
         Bytes b = HeartbeatFrame(Beat(1, "Lobby"));
         b.insert(b.end(), ack.begin(), ack.end());
         return b;
       }()}},
      {"in three writes",
       {Bytes(ack.begin(), ack.begin() + 5), Bytes(ack.begin() + 5, ack.begin() + 20),
        Bytes(ack.begin() + 20, ack.end())}},
      {"after stray bytes", {[&] {
         Bytes b = {0x01, 0x5A, 0x02};
         b.insert(b.end(), ack.begin(), ack.end());
         return b;
       }()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // ExecuteCommand blocks until its reply is there, so it runs on a thread of its own while this
    // one plays the card.
    auto result = std::async(std::launch::async, [&] {
      const uint8_t on[] = {1};
      return protocol::ExecuteCommand(*session, 3, 4, on);
    });
    // Taking the request first makes sure the command is already waiting when the reply is
    // written.
    const Bytes request = card->ReadFrame(3000);
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(3, solvane::testing::Decode(request)[28]);
    for (const Bytes& w : c.writes) {
      ASSERT_TRUE(card->Send(w));
      // The pause keeps the writes apart; sent back to back, they could reach the listener as a
      // single read.
      platform::SleepMillis(20);
    }
    EXPECT_EQ(RESULT_OK, result.get());
  }
}

TEST_F(Listener, ALongFrameIsNeverAHeartbeat) {
  auto card = Connect();
  auto session = server_->Lookup(CardId{});
  ASSERT_NE(nullptr, session);
  const uint8_t ping[] = {0xA5, 0x5A};
  ASSERT_EQ(0, session->Send(ping));
  HeartbeatSpec spec = Beat(1, "Long");
  // Everything else in the frame is as in a heartbeat, so the format word alone has to keep it
  // from being taken as one.
  spec.format_word = 1;
  const Bytes long_frame = HeartbeatFrame(spec);
  ASSERT_TRUE(card->Send(long_frame));
  std::vector<uint8_t> buffer(65536);
  uint32_t n = 0;
  // The frame comes out of Receive byte for byte, as a reply would, and the session stays
  // unregistered.
  ASSERT_TRUE(session->Receive(buffer, &n, 3000));
  EXPECT_EQ(long_frame, Bytes(buffer.begin(), buffer.begin() + n));
  EXPECT_FALSE(List()[0].registered);
}

TEST_F(Listener, TheWatchdogRetiresSilentAndClosedSessions) {
  auto silent = Connect();
  SendAndWaitFor(*silent, Beat(1, "Silent"));  // heard at tick 1000
  auto closing = Connect();
  SendAndWaitFor(*closing, Beat(2, "Closing"));
  auto mute = Connect();  // never sends a heartbeat; it counts from its connection
  closing->Close();
  // A closed connection only marks its session as closed. Until the next sweep the row stays in
  // the list and Lookup still returns it, since no open session has this identifier.
  ASSERT_TRUE(WaitFor([&] { return !server_->Lookup(List()[1].identifier)->IsOpen(); }));

  tick_ = 1000 + 60000;
  server_->Sweep();
  auto list = List();
  ASSERT_EQ(2u, list.size());  // the closed one left; 60,000 ms of silence is still allowed
  EXPECT_EQ(testing::IdOf(1), list[0].identifier);
  EXPECT_EQ(CardId{}, list[1].identifier);

  // One millisecond past the limit. The mute card connected while the clock stood at 1000, so it
  // runs out together with the silent one.
  tick_ = 1000 + 60001;
  server_->Sweep();
  EXPECT_TRUE(List().empty());
  EXPECT_TRUE(silent->WaitClosed(3000));
  EXPECT_TRUE(mute->WaitClosed(3000));
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("Closingleave\n\n"));
  EXPECT_NE(std::string::npos, log.find("Silentleave\n\n"));
}

TEST_F(Listener, LookupFindsTheOldestOpenSessionOfAnIdentifier) {
  auto older = Connect();
  SendAndWaitFor(*older, Beat(1, "Older"));
  auto newer = Connect();
  ASSERT_TRUE(newer->Send(HeartbeatFrame(Beat(1, "Newer"))));
  // Both cards use one identifier, so SendAndWaitFor would return at once on the older session.
  // The second row's registered flag shows that the newer heartbeat was read.
  ASSERT_TRUE(WaitFor([&] { return List().size() == 2 && List()[1].registered; }));
  CardId id = List()[0].identifier;
  auto first = server_->Lookup(id);
  // With equal identifiers, the peer port is what tells the two sessions apart.
  EXPECT_EQ(List()[0].peer_port, first->peer_port());
  // The card reconnected: its old connection is gone before the watchdog noticed.
  older->Close();
  ASSERT_TRUE(WaitFor([&] { return !first->IsOpen(); }));
  EXPECT_EQ(List()[1].peer_port, server_->Lookup(id)->peer_port());
}

TEST_F(Listener, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  CBlockServer::Options base;
  base.max_sessions = 2;
  StartWith(base);
  auto a = Connect();
  auto b = Connect();
  SocketCard third;
  // Connecting still succeeds, because the system completes the connection before the listener
  // turns it away. The refusal shows only as a close.
  ASSERT_TRUE(third.Connect(server_->port()));
  EXPECT_TRUE(third.WaitClosed(3000));
  EXPECT_EQ(2u, server_->session_count());
  // Room again once a session is gone.
  server_->Drop(server_->Lookup(CardId{}));
  // Neither card has sent a heartbeat, so both have the zero identifier, and the lookup gave the
  // older one, which is a.
  EXPECT_TRUE(a->WaitClosed(3000));
  auto c = Connect();
  EXPECT_EQ(2u, server_->session_count());
}

// A command waiting for its reply while the listener closes used to touch a freed session.
TEST_F(Listener, StopWhileACommandWaitsFailsTheCommandNotTheProcess) {
  auto card = Connect();
  auto session = server_->Lookup(CardId{});
  // The session is captured by value, so the waiting thread holds a reference of its own through
  // Stop.
  auto result = std::async(std::launch::async,
                           [session] { return protocol::ExecuteCommand(*session, 3, 4, {}); });
  // Once the card has the request, the command is sent and waiting, which is the state Stop has to
  // deal with.
  ASSERT_FALSE(card->ReadFrame(3000).empty());
  const uint32_t began = platform::TickCount();
  server_->Stop();
  EXPECT_EQ(RESULT_NO_REPLY, result.get());
  // Stop has to wake the command itself; the bound catches one that sits out a long reply timeout.
  EXPECT_LT(platform::TickCount() - began, 5000u);
  EXPECT_FALSE(session->IsOpen());
  EXPECT_EQ(-1, session->Send(std::vector<uint8_t>{0xA5, 0x5A}));
  EXPECT_TRUE(card->WaitClosed(3000));
  server_.reset();
  // The session outlives its listener and is freed by its last holder.
  session.reset();
}

TEST(ListenerStart, APortInUseFailsAndTheNextStartWorks) {
  testing::TempDir dir;
  CLedBlockServer::Options o;
  o.log_dir = dir.path();
  CLedBlockServer first(o);
  ASSERT_EQ(0, first.Start(0));
  CLedBlockServer second(o);
  // The first listener still holds the port, so this start must report an error. The third then
  // starts on a port the system picks.
  EXPECT_NE(0, second.Start(first.port()));
  first.Stop();
  CLedBlockServer third(o);
  EXPECT_EQ(0, third.Start(0));
  third.Stop();
}

}  // namespace
}  // namespace solvane::server
