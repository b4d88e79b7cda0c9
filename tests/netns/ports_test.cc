// Many short command connections to one card from a host namespace whose local port range is
// narrowed, so that exhausting it takes seconds, not tens of thousands of connections.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solvane.h"

#include "tools/cardsim/card.h"

namespace solvane::netns {
namespace {

constexpr int kPorts = 1000;
constexpr int kThreads = 16;
constexpr int kCallsPerThread = 200;  // 3,200 connections: three times the range
// Loopback lets a connect reuse a port in TIME_WAIT once its connection is a second old; at
// most 400 calls a second keep fewer ports than the range that young.
constexpr auto kCallSpacing = std::chrono::milliseconds(1000 * kThreads / 400);

TEST(CommandConnections, ManyInQuickSuccessionDoNotRunOutOfLocalPorts) {
  // Each connection bound its local port before connecting, and a bound port stays taken while
  // it lingers in TIME_WAIT: sixteen threads of commands failed with 259 within seconds.
  if (std::getenv("SLV3_CARD_NAMESPACES") == nullptr) {
    GTEST_SKIP() << "run through tests/netns/with_namespaces.sh 0";
  }
  {
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << 40000 << ' ' << 40000 + kPorts - 1;
    ASSERT_TRUE(range.flush().good());
  }
  cardsim::CardConfig config;
  config.address = "127.0.0.2";
  config.udp = false;
  config.state.keys["Volume"] = int32_t{9};
  cardsim::Card card(config);
  ASSERT_EQ(0, card.Start());
  std::atomic<int> failures{0}, first_failure{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < kCallsPerThread; ++i) {
        std::this_thread::sleep_until(next);
        next += kCallSpacing;
        uint8_t volume = 0;
        const int32_t r = Net_GetVolume("127.0.0.2", &volume);
        if (r != RESULT_OK || volume != 9) {
          int none = 0;
          first_failure.compare_exchange_strong(none, r);
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  card.Stop();
  EXPECT_EQ(0, failures.load()) << "first failure: " << first_failure.load();
  EXPECT_EQ(0u, card.open_connections());
}

}  // namespace
}  // namespace solvane::netns
