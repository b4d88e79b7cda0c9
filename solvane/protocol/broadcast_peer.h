// UDP broadcasts from every network adapter of the host, and the answers cards send back.
#ifndef SOLVANE_PROTOCOL_BROADCAST_PEER_H_
#define SOLVANE_PROTOCOL_BROADCAST_PEER_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "solvane/platform/adapters.h"
#include "solvane/platform/socket.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::protocol {

inline constexpr uint16_t kSearchPort = 6007;
inline constexpr uint16_t kSettingsPort = 5007;
inline constexpr size_t kMaxBroadcastSockets = 10;
inline constexpr size_t kMaxAnswersPerAdapter = 1024;

struct BroadcastAnswer {
  std::vector<uint8_t> bytes;  // still escaped
  std::string from;            // the sender's address, dotted
};

// Owns one UDP socket per usable adapter from Send until the Receive or CollectReplies that
// follows, which start one worker per socket and join them all before returning. Driven by one
// thread; the workers touch only their own socket and answer list.
class CBroadcastPeer : public CLedPacket {
 public:
  using AdapterLister = std::function<int(std::vector<platform::Adapter>*)>;

  CBroadcastPeer(platform::Ipv4 target, uint16_t port);
  ~CBroadcastPeer() override;
  CBroadcastPeer(const CBroadcastPeer&) = delete;
  CBroadcastPeer& operator=(const CBroadcastPeer&) = delete;

  PeerKind GetKind() const override { return PeerKind::kBroadcast; }
  // Opens a socket on each adapter with an address (at most ten) and sends from each; errors of
  // single sends are ignored. 0, or the error of listing adapters or opening a socket.
  int32_t Send(std::span<const uint8_t> datagram) override;
  // One answer from any adapter; when several are in, the adapter listed last wins. Closes the
  // sockets.
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) override;
  bool IsOpen() const override { return true; }

  // Every answer within `window_ms`, adapter by adapter in list order, each in arrival order.
  // Each socket waits at most `socket_timeout_ms` for a datagram. Closes the sockets.
  std::vector<BroadcastAnswer> CollectReplies(uint32_t window_ms, uint32_t socket_timeout_ms);

  void set_target(platform::Ipv4 target, uint16_t port) {
    target_ = target;
    port_ = port;
  }
  size_t open_sockets() const { return sockets_.size(); }

  // Test hooks. The lister replaces the host's adapter list; the hold runs in each Receive
  // worker once its datagram is in, before the worker ends.
  void set_adapter_lister(AdapterLister lister) { lister_ = std::move(lister); }
  void set_receive_hold(std::function<void(size_t socket_index)> hold) { hold_ = std::move(hold); }

 private:
  void CloseSockets();

  platform::Ipv4 target_;
  uint16_t port_;
  std::vector<platform::Socket> sockets_;
  AdapterLister lister_;
  std::function<void(size_t)> hold_;
};

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_BROADCAST_PEER_H_
