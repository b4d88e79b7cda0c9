// Many virtual cards in server mode from one process, for scale benchmarks and soak tests.
#ifndef SOLVANE_TOOLS_CARDSIM_FLEET_H_
#define SOLVANE_TOOLS_CARDSIM_FLEET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "solvane/platform/socket.h"
#include "tools/cardsim/card.h"

namespace solvane::cardsim {

struct FleetConfig {
  // The server address, heartbeats, reconnect and restart times, record file and the state
  // every card starts from. Direct-mode, UDP and FTP settings are not used.
  CardConfig base;
  size_t cards = 1;
  // Card i connects from sources[i % size]; empty means 127.0.0.1.
  std::vector<platform::Ipv4> sources;
  // Connections being set up at once: enough to connect quickly, few enough that thousands of
  // cards do not overflow the listener's backlog.
  size_t connects_in_flight = 256;
  uint32_t connect_timeout_ms = 5000;
};

// Plays `cards` cards on one event-loop thread (no thread per card). Each card has its own
// connection, login and state, and answers with the same handlers and dispatch rules as
// `Card`. Card number k (1 to N) has the base identifier with k in its last four bytes (big
// endian) and the name "card-0000k"; its "ControllerID" key holds that identifier in hex. Its
// first heartbeat goes out on connecting, the later ones at phase (k - 1) / N of the period,
// so that the fleet's heartbeats are spread evenly.
//
// An idle card holds a socket, a timer and a few counters: its buffers grow only while a frame
// is arriving or a reply is leaving, and its state is copied from the base at its first
// command. Start and Stop from one thread; the counters may be read from any.
class Fleet {
 public:
  explicit Fleet(FleetConfig config);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // 0, or EINVAL for a server address that is not HOST:PORT.
  int Start();
  // Closes every connection and joins the loop thread.
  void Stop();

  size_t connected() const;
  // Connections made so far, reconnections included.
  size_t connections() const;
  // Frames that decoded as requests, over all cards.
  uint64_t requests() const;
  // True once at least `count` cards are connected at the same time, within `timeout_ms`.
  bool WaitForConnected(size_t count, uint32_t timeout_ms) const;

  static std::array<uint8_t, 16> Identifier(const std::array<uint8_t, 16>& base, uint32_t number);
  static std::array<uint8_t, 16> Name(uint32_t number);

 private:
  class Loop;

  FleetConfig config_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_FLEET_H_
