// One accepted TCP connection, served by the listener's event loop.
#ifndef SOLVANE_SERVER_BLOCK_PEER_H_
#define SOLVANE_SERVER_BLOCK_PEER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "solvane/platform/socket.h"
#include "solvane/server/event_loop.h"

namespace solvane::server {

using Tcp = asio::ip::tcp;

// Holds no thread of its own: the loop calls OnData with the bytes of each read and OnClosed
// once when the card closes or resets the connection. Every socket operation runs on the
// peer's strand, so Send and Close may come from any thread. States: open -> closed (Close,
// or the card ending the connection); a closed peer fails every Send at once.
class CBlockPeer : public std::enable_shared_from_this<CBlockPeer> {
 public:
  CBlockPeer(std::shared_ptr<EventLoop> loop, Tcp::socket socket);
  virtual ~CBlockPeer();
  CBlockPeer(const CBlockPeer&) = delete;
  CBlockPeer& operator=(const CBlockPeer&) = delete;

  // Starts reading; called once, by whoever created the peer.
  void StartReceiving();
  // Sends every byte, giving up after `timeout_ms`: 0, an errno value (the connection is then
  // closed), or -1 when it was closed already.
  int SendAll(std::span<const uint8_t> bytes, uint32_t timeout_ms);
  // Shuts the connection down in both directions and closes it. OnClosed is not raised: the
  // closer knows.
  void Close();
  bool IsConnected() const { return !closed_.load(); }

  const platform::Ipv4& peer_address() const { return peer_address_; }
  uint16_t peer_port() const { return peer_port_; }

 protected:
  // On the loop, one call at a time. At most ReceiveRoom() bytes.
  virtual void OnData(std::span<const uint8_t> bytes) { (void)bytes; }
  virtual size_t ReceiveRoom() const { return 65536; }
  // On the loop, or on the thread whose send failed; once.
  virtual void OnClosed(int error) { (void)error; }

  // Wakes whatever waits on `mu_`/`changed_` (a reply, a send) when the peer closes.
  std::mutex mu_;
  std::condition_variable changed_;

 private:
  void ArmReceive();
  void OnReadable(const boost::system::error_code& error);
  // The connection ended under the peer: closes it and raises OnClosed once.
  void Lose(int error);
  void CloseSocket();

  // Set at construction.
  const std::shared_ptr<EventLoop> loop_;  // first member: outlives the socket
  asio::strand<asio::io_context::executor_type> strand_;
  Tcp::socket socket_;  // used on strand_ only
  platform::Ipv4 peer_address_;
  uint16_t peer_port_ = 0;

  std::atomic<bool> closed_{false};
  std::atomic<bool> close_reported_{false};
};

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_BLOCK_PEER_H_
