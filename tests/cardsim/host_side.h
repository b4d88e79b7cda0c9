// The host's side of server mode for tests of the virtual card: a listener on loopback that
// cards connect to, and each accepted connection as a transport the SDK's exchanges run over.
#ifndef SOLVANE_TESTS_CARDSIM_HOST_SIDE_H_
#define SOLVANE_TESTS_CARDSIM_HOST_SIDE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "solvane/platform/socket.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::cardsim::testing {

using Bytes = std::vector<uint8_t>;

// One frame as the host received it.
struct ReceivedFrame {
  Bytes wire;                                                // escaped, as it came
  Bytes raw;                                                 // unescaped
  protocol::FrameFault fault = protocol::FrameFault::kNone;  // the SDK decoder's verdict
  size_t first_read = 0;  // the receives its first and last bytes came in
  size_t last_read = 0;
  uint32_t tick = 0;  // when its last byte was read

  bool heartbeat() const { return raw.size() > 29 && raw[28] == 2 && raw[29] == 0x83; }
  // The 16 bytes at `at` in the payload.
  std::array<uint8_t, 16> Field16(size_t at) const;
};

// An accepted connection. Exchanges (Login, ReadKeyText, ...) see only the replies; the card's
// heartbeats are set aside for NextHeartbeat. One thread drives it.
class HostLink : public protocol::CLedPacket {
 public:
  HostLink(platform::Socket socket, const platform::Ipv4& peer);
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // The next frame of either kind, in order of arrival.
  bool NextFrame(uint32_t timeout_ms, ReceivedFrame* frame);
  bool NextHeartbeat(uint32_t timeout_ms, ReceivedFrame* frame);
  // True once the card closed the connection, within `timeout_ms`; frames before the end are
  // kept.
  bool WaitForClose(uint32_t timeout_ms);
  // Sends one request frame of our own making.
  bool SendRequest(uint8_t group, uint8_t code, const Bytes& payload);
  void Close();

  const platform::Ipv4& peer() const { return peer_; }
  bool closed_by_card() const { return closed_; }

  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kServerSession; }
  int32_t Send(std::span<const uint8_t> bytes) override;
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) override;
  bool IsOpen() const override { return socket_.IsOpen() && !closed_; }

 private:
  enum class Want { kAny, kHeartbeat, kReply };
  bool Take(Want want, uint32_t timeout_ms, ReceivedFrame* frame);
  // One receive of at most `timeout_ms`; false on a time-out or the end.
  bool ReadSome(uint32_t timeout_ms);

  platform::Socket socket_;
  platform::Ipv4 peer_;
  bool closed_ = false;
  size_t reads_ = 0;
  Bytes pending_;
  std::vector<size_t> pending_reads_;  // for each pending byte, the receive it came in
  std::deque<ReceivedFrame> frames_;
};

// A listener on 127.0.0.1 at a port picked at random from 20000-32000 (or the one given).
class HostListener {
 public:
  explicit HostListener(uint16_t port = 0);
  bool ok() const { return socket_.IsOpen(); }
  uint16_t port() const { return port_; }
  // "127.0.0.1:PORT", as cards are told.
  std::string address() const;
  // The next connection within `timeout_ms`, or null.
  std::unique_ptr<HostLink> Accept(uint32_t timeout_ms);
  void Close() { socket_.Close(); }

 private:
  platform::Socket socket_;
  uint16_t port_ = 0;
};

}  // namespace solvane::cardsim::testing

#endif  // SOLVANE_TESTS_CARDSIM_HOST_SIDE_H_
