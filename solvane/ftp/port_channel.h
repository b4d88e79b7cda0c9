// CPortChannel: the data connection of active mode, accepted from the server.
#ifndef SOLVANE_FTP_PORT_CHANNEL_H_
#define SOLVANE_FTP_PORT_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "solvane/ftp/dtu_channel.h"

namespace solvane::ftp {

// Listens on the control connection's local address and accepts one connection on a thread
// of its own, from the control connection's peer only: anyone else who connects first is
// turned away rather than handed our file.
class CPortChannel : public CDTUChannel {
 public:
  CPortChannel() = default;
  ~CPortChannel() override;

  // Ends the accept thread (by shutting the listening socket down) and closes everything.
  void Close() override;
  // 0, or the errno value of the step that failed. `local` is where to listen, `peer` the only
  // address whose connection is taken.
  int Listen(const platform::Ipv4& local, const platform::Ipv4& peer);
  // The last two PORT fields: "p1,p2".
  const std::string& port_argument() const { return port_argument_; }

 private:
  void AcceptLoop(platform::Ipv4 peer);

  platform::Socket listen_socket_;  // used by the accept thread until Close has joined it
  std::thread accept_thread_;
  std::atomic<bool> accept_running_{false};
  std::string port_argument_;
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_PORT_CHANNEL_H_
