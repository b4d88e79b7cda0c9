// The listener cards in server mode connect to: their sessions, found by card identifier, and
// the watchdog that retires the silent ones.
#ifndef SOLVANE_SERVER_LED_BLOCK_SERVER_H_
#define SOLVANE_SERVER_LED_BLOCK_SERVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "solvane/server/block_server.h"
#include "solvane/server/heartbeat.h"
#include "solvane/server/led_device.h"
#include "solvane/server/server_log.h"

namespace solvane::server {

// What the card list says of one session.
struct CardListing {
  CardId identifier = {};
  CardName name = {};
  platform::Ipv4 peer_address;
  uint16_t peer_port = 0;
  uint16_t controller_type = protocol::CLedPacket::kUnknownControllerType;
  bool registered = false;
  uint32_t last_heard_ms_ago = 0;
  int64_t connected_since = 0;
};

// Every member may be called from any thread once started. Lookups, the card list and
// heartbeats take the table lock briefly; the watchdog takes it only to pick and unlink the
// sessions it retires, and closes them after letting go.
class CLedBlockServer : public CBlockServer {
 public:
  using Tick = std::function<uint32_t()>;

  struct Options {
    CBlockServer::Options base;
    std::filesystem::path log_dir;
    ServerLog::Clock log_clock;  // empty: local time
    Tick tick;                   // empty: the platform tick
    uint32_t sweep_ms = 5000;
    // Silence longer than this retires a session: three missed heartbeats.
    uint32_t silence_limit_ms = 3 * CLedDevice::kHeartbeatPeriodSeconds * 1000;
  };

  explicit CLedBlockServer(Options options);
  ~CLedBlockServer() override;

  int Start(uint16_t port) override;
  void Stop() override;

  // The first session in order of acceptance whose card has this identifier.
  std::shared_ptr<CLedDevice> Lookup(const CardId& identifier) const;
  // Takes the session out of the table and closes it (its card is restarting).
  void Drop(const std::shared_ptr<CLedDevice>& session);
  // Writes at most `capacity` listings, in order of acceptance; returns the number of sessions.
  size_t CardList(CardListing* listings, size_t capacity) const;
  // One watchdog pass; the timer runs it every sweep_ms.
  void Sweep();

  // On the loop: records a heartbeat. True when it was the session's first.
  bool AcceptHeartbeat(CLedDevice& session, const Heartbeat& beat);

  ServerLog& log() { return log_; }

 protected:
  std::shared_ptr<CBlockPeer> CreatePeer(Tcp::socket socket, uint64_t accept_order) override;
  void OnAdded(const std::shared_ptr<CBlockPeer>& peer) override;
  void OnRemoved(const std::shared_ptr<CBlockPeer>& peer) override;

 private:
  using IndexKey = std::pair<CardId, uint64_t>;  // identifier, then order of acceptance

  void ArmWatchdog();
  uint32_t Now() const { return tick_(); }

  // Set at construction.
  const Tick tick_;
  const uint32_t sweep_ms_;
  const uint32_t silence_limit_ms_;
  ServerLog log_;

  // Guarded by table_mu_: every session in the table under its current identifier, so the
  // oldest session of an identifier is the first at or after {identifier, 0}.
  std::map<IndexKey, std::shared_ptr<CLedDevice>> by_identifier_;
  asio::steady_timer watchdog_;  // on the listener's strand
};

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_LED_BLOCK_SERVER_H_
