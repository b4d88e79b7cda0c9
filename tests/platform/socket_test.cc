#include "solvane/platform/socket.h"

#include <thread>

#include <gtest/gtest.h>

namespace solvane::platform {
namespace {

TEST(ParseIpv4, AcceptsOnlyDottedDecimal) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"192.168.1.10", true}, {"255.255.255.255", true}, {"0.0.0.0", true},
      {"256.1.1.1", false},   {"1.2.3", false},          {"1.2.3.4.5", false},
      {"1.2.3.4 ", false},    {"a.b.c.d", false},        {"", false},
      {"1..2.3", false},      {"1234.1.1.1", false},     {"-1.2.3.4", false},
      {"01.2.3.4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.valid, ParseIpv4(c.text).has_value());
  }
  EXPECT_EQ("10.0.200.7", FormatIpv4(*ParseIpv4("10.0.200.7")));
}

// A listener on a loopback address of this test's own and a free port.
struct Listener {
  Socket socket;
  Ipv4 address = *ParseIpv4("127.0.2.1");
  uint16_t port = 0;
  Listener() {
    EXPECT_EQ(0, socket.Open(Socket::Type::kTcp));
    EXPECT_EQ(0, socket.Bind(address, 0));
    EXPECT_EQ(0, socket.Listen(4));
    EXPECT_EQ(0, socket.LocalAddress(nullptr, &port));
  }
};

TEST(Socket, ConnectsSendsAndReceivesOnLoopback) {
  Listener listener;
  Socket client;
  ASSERT_EQ(0, client.Open(Socket::Type::kTcp));
  ASSERT_EQ(0, client.Connect(listener.address, listener.port, 3000));
  Socket server;
  ASSERT_EQ(0, listener.socket.Accept(1000, &server, nullptr, nullptr));
  const uint8_t hello[] = {1, 2, 3};
  ASSERT_EQ(0, client.Send(hello));
  uint8_t into[8];
  size_t got = 0;
  ASSERT_EQ(0, server.Receive(into, 1000, &got));
  EXPECT_EQ(3u, got);
  // Nothing more comes: the wait ends with a time-out, not a hang.
  EXPECT_EQ(kTimedOut, server.Receive(into, 50, &got));
  // The peer closes: a receive of zero bytes.
  client.Close();
  ASSERT_EQ(0, server.Receive(into, 1000, &got));
  EXPECT_EQ(0u, got);
  // Sending to a closed peer fails with an error instead of raising SIGPIPE.
  int error = 0;
  for (int i = 0; i < 100 && error == 0; ++i) error = server.Send(hello);
  EXPECT_NE(0, error);
}

TEST(Socket, RefusedConnectFailsAtOnce) {
  Listener listener;
  const uint16_t port = listener.port;
  listener.socket.Close();
  Socket client;
  ASSERT_EQ(0, client.Open(Socket::Type::kTcp));
  EXPECT_NE(0, client.Connect(listener.address, port, 3000));
}

TEST(Socket, ShutdownWakesABlockedReceive) {
  Listener listener;
  Socket client;
  ASSERT_EQ(0, client.Open(Socket::Type::kTcp));
  ASSERT_EQ(0, client.Connect(listener.address, listener.port, 3000));
  int result = -1;
  size_t got = 99;
  std::thread reader([&] {
    uint8_t into[8];
    result = client.Receive(into, 60000, &got);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.Shutdown();
  reader.join();  // returns long before the 60 s wait
  EXPECT_EQ(0, result);
  EXPECT_EQ(0u, got);
}

}  // namespace
}  // namespace solvane::platform
