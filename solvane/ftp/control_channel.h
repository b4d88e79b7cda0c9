// CControlChannel: the TCP control connection of one FTP login and its receive thread.
#ifndef SOLVANE_FTP_CONTROL_CHANNEL_H_
#define SOLVANE_FTP_CONTROL_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "solvane/platform/socket.h"

namespace solvane::ftp {

// Owns the control socket and the thread that reads it. The receive thread hands every chunk
// to OnReceive; the owning thread sends. Connect and Close belong to the owning thread; SendBytes
// and IsConnected may be called from any thread (Abort sends from another one).
//
// A derived class whose OnReceive uses its own members must call Close in its destructor, so
// that the thread has ended before those members go.
class CControlChannel {
 public:
  CControlChannel() = default;
  virtual ~CControlChannel();
  CControlChannel(const CControlChannel&) = delete;
  CControlChannel& operator=(const CControlChannel&) = delete;

  // Connects to host:port (dotted IPv4 text) and starts the receive thread.
  bool Connect(const std::string& host, uint16_t port);
  // Shuts the socket down, joins the receive thread and closes the socket. True also when
  // there was nothing to close.
  bool Close();

  // False once Close ran or the server closed or reset the connection.
  bool IsConnected() const { return connected_; }
  // The local address in PORT form ("127,0,8,1"); set by Connect.
  const std::string& LocalAddress() const { return local_address_; }
  platform::Ipv4 LocalIpv4() const { return local_ipv4_; }
  // The server's address: data connections go there and nowhere else.
  platform::Ipv4 PeerIpv4() const { return peer_ipv4_; }
  // "the FTP server 127.0.0.2:21", for failure causes; set by Connect.
  const std::string& server() const { return server_; }

 protected:
  virtual void OnReceive(const char* data, int length) = 0;
  // One send of the whole text; the byte count, or 0 when nothing was sent.
  int SendBytes(std::string_view bytes);

 private:
  void ReceiveLoop();

  // Set by Connect before the thread starts, read-only while it runs.
  std::string server_ = "the FTP server";
  std::string local_address_;
  platform::Ipv4 local_ipv4_;
  platform::Ipv4 peer_ipv4_;
  std::thread receive_thread_;

  // The descriptor stays open until Close has joined the receive thread; shutting it down is
  // what wakes that thread. Sends from two threads are serialised by `send_mu_`.
  std::mutex send_mu_;
  platform::Socket socket_;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_CONTROL_CHANNEL_H_
