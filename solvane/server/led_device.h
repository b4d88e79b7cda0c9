// One card's session in server mode: the connection the card opened, its heartbeat state,
// and the transport its commands run over.
#ifndef SOLVANE_SERVER_LED_DEVICE_H_
#define SOLVANE_SERVER_LED_DEVICE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "solvane/protocol/led_packet.h"
#include "solvane/server/block_peer.h"
#include "solvane/server/frame_splitter.h"
#include "solvane/server/heartbeat.h"

namespace solvane::server {

class CLedBlockServer;

// What the session knows of its card from heartbeats. Written on the loop and read by the
// listener, both under the listener's table lock.
struct CardFacts {
  CardId identifier = {};
  CardName name = {};
  bool registered = false;
  uint32_t last_heard = 0;  // tick
  std::array<uint32_t, 3> values = {};
};

// Commands run on the caller's thread through the CPeer side (Send, then Receive waits for the
// reply the loop stores); frames arrive on the loop through OnData. The session lives as long
// as anyone holds it: a command still running after the card left or the listener closed finds
// it closed and fails, never freed. Commands to one card take turns (TakeTurn).
class CLedDevice : public CBlockPeer, public protocol::CLedPacket {
 public:
  static constexpr uint32_t kHeartbeatPeriodSeconds = 20;
  // How long a send may stall before the card counts as gone.
  static constexpr uint32_t kSendTimeoutMs = 10000;

  // `listener` outlives every call the loop makes into the session.
  CLedDevice(std::shared_ptr<EventLoop> loop, Tcp::socket socket, uint64_t accept_order,
             CLedBlockServer* listener, uint32_t now_tick);

  // CPeer side.
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kServerSession; }
  // Forgets any earlier reply, then sends: 0, an errno value, or -1 when closed.
  int32_t Send(std::span<const uint8_t> bytes) override;
  // The first reply frame after the latest Send, escaped, within `timeout_ms`.
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) override;
  bool IsOpen() const override { return IsConnected(); }
  std::string Describe() const override;

  // The exclusive right to run a command sequence on this card, held until destroyed.
  class Turn {
   public:
    explicit Turn(CLedDevice* owner) : owner_(owner) {}
    ~Turn();
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    bool held() const { return owner_ != nullptr; }

   private:
    CLedDevice* owner_;
  };
  // Waits at most `timeout` for the command before to finish; see Turn::held.
  Turn TakeTurn(std::chrono::milliseconds timeout);

  uint64_t accept_order() const { return accept_order_; }
  int64_t connected_since() const { return connected_since_; }

  // Guarded by the listener's table lock.
  CardFacts facts;

 protected:
  void OnData(std::span<const uint8_t> bytes) override;
  size_t ReceiveRoom() const override { return splitter_.free_space(); }
  virtual void OnRegistered() {}

 private:
  void HandleFrame(std::span<const uint8_t> frame);

  // Set at construction.
  const uint64_t accept_order_;
  CLedBlockServer* const listener_;
  const int64_t connected_since_;  // seconds since 1970

  FrameSplitter splitter_;  // on the loop only
  // Guarded by mu_ (of CBlockPeer).
  std::vector<uint8_t> reply_;
  bool reply_ready_ = false;

  std::mutex turn_mu_;
  std::condition_variable turn_free_;
  bool turn_taken_ = false;  // guarded by turn_mu_
};

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_LED_DEVICE_H_
