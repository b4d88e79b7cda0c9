// One TCP connection to one card's command port, for the commands of one direct-mode export.
#ifndef SOLVANE_PROTOCOL_CLIENT_PEER_H_
#define SOLVANE_PROTOCOL_CLIENT_PEER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "solvane/platform/socket.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::protocol {

inline constexpr uint16_t kCommandPort = 5005;
inline constexpr uint32_t kConnectTimeoutMs = 3000;
// A send fails once the card has taken no byte for this long.
inline constexpr uint32_t kSendStallTimeoutMs = 10000;

// What the bytes of one more read make of a reply being reassembled in `buffer`.
enum class ReplyProgress {
  kIncomplete,  // no end flag yet: read on
  kWhole,       // the reply ends at its first end flag; anything after it is dropped
  kNotAFrame,   // the first read did not start with the start flag: dropped
  kTooLarge,    // the buffer is full without an end flag: the stream is out of step
};

// The first `held` bytes of `buffer` arrived earlier and hold no end flag; the `received`
// bytes after them have just arrived. With kWhole, `*length` is the reply's length.
ReplyProgress AddReplyBytes(std::span<const uint8_t> buffer, size_t held, size_t received,
                            uint32_t* length);

// Owns its socket; created, used and destroyed on one thread (the export's). States: closed ->
// connected (Connect) -> closed (Close, the destructor, the card closing or resetting the
// connection during Send or Receive, or the card taking nothing for 10 s of a Send). Once
// closed, every exchange on it fails without touching the network.
class CClientPeer : public CLedPacket {
 public:
  CClientPeer() = default;
  ~CClientPeer() override;
  CClientPeer(const CClientPeer&) = delete;
  CClientPeer& operator=(const CClientPeer&) = delete;

  // Connects to the card's command port, giving up after 3 s. False on any failure.
  bool Connect(const platform::Ipv4& card, uint16_t port = kCommandPort);
  void Close();

  PeerKind GetKind() const override { return PeerKind::kClient; }
  int32_t Send(std::span<const uint8_t> bytes) override;
  // Reassembles one frame up to the first end flag, however the card's segments fall, within
  // `timeout_ms` for the whole frame. Bytes that do not start with the start flag, and bytes
  // after the end flag, are dropped. A frame still unfinished at the deadline closes the
  // connection.
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) override;
  bool IsOpen() const override { return socket_.IsOpen(); }
  std::string Describe() const override;

  // Called after the peer closed a connection the card closed, reset or stopped reading, with
  // the error.
  virtual void OnConnectionLost(int error) { (void)error; }

  const std::string& card_address() const { return card_address_; }
  uint16_t card_port() const { return card_port_; }

 private:
  void Lose(int error);

  platform::Socket socket_;
  std::string card_address_;
  uint16_t card_port_ = 0;
};

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_CLIENT_PEER_H_
