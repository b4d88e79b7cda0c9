// The transport a card is reached by: UDP broadcast, an outgoing TCP connection, or a card's
// own connection in server mode.
#ifndef SOLVANE_PROTOCOL_PEER_H_
#define SOLVANE_PROTOCOL_PEER_H_

#include <cstdint>
#include <span>
#include <string>

namespace solvane::protocol {

enum class PeerKind : int32_t { kServerSession = 0, kClient = 1, kBroadcast = 2 };

class CPeer {
 public:
  virtual ~CPeer() = default;

  virtual PeerKind GetKind() const = 0;
  // 0 when the bytes were handed to the network; otherwise an errno value, or -1 when the
  // connection turned out to be closed.
  virtual int32_t Send(std::span<const uint8_t> bytes) = 0;
  // One frame, still escaped, into `buffer`: true when it arrived within `timeout_ms`, with its
  // length in `*length`. Never writes past the buffer.
  virtual bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) = 0;
  virtual bool IsOpen() const = 0;
  // How trace lines and failure causes name the other side ("127.0.0.2:5005").
  virtual std::string Describe() const { return "the card"; }
};

}  // namespace solvane::protocol

#endif  // SOLVANE_PROTOCOL_PEER_H_
