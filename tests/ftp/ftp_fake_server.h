// A scripted FTP server on loopback for what real servers will not do on demand: odd reply
// shapes, split chunks, foreign PASV hosts, refusals at chosen steps.
#ifndef SOLVANE_TESTS_FTP_FTP_FAKE_SERVER_H_
#define SOLVANE_TESTS_FTP_FTP_FAKE_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solvane/platform/socket.h"

namespace solvane::testing {

// What the server does for one command: send each chunk as its own write (with a pause in
// between, so the client receives them apart), optionally then close the control connection.
struct FakeReply {
  std::vector<std::string> chunks;
  bool close_after = false;
  uint32_t pause_ms = 60;
};

// One control connection at a time, accepted again after each close. Handlers run on the
// server's thread while the client waits for their reply.
class FakeFtpServer {
 public:
  using Handler = std::function<FakeReply(const std::string& argument)>;

  // Listens on `address` at `port`, or at a free port for 0.
  explicit FakeFtpServer(const std::string& address, uint16_t port = 0);
  ~FakeFtpServer();

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

  // Replaces the handling of a verb (upper case) before or between logins.
  void On(const std::string& verb, Handler handler);
  void On(const std::string& verb, std::string reply);

  // The host fields a PASV reply names ("10,1,2,3"); by default the server's own.
  void set_pasv_host(std::string fields);
  // Fixes the data port a PASV reply advertises; 0 picks a free one.
  void set_pasv_port(uint16_t port);
  // What RETR and LIST send on the data connection.
  void set_download(std::string bytes);
  // What SIZE answers for `name` until a STOR replaces it or an APPE adds to it; SIZE of a name
  // never stored nor set is 550.
  void set_remote_size(const std::string& name, uint64_t size);

  // Every command line received so far, without CR LF.
  std::vector<std::string> commands() const;
  // The bytes of the last STOR or APPE.
  std::string stored() const;
  int connections() const { return connections_; }

  // For handlers of STOR or APPE: takes the data connection to its end, keeps the bytes, and
  // answers 150 and then `verdict`.
  FakeReply ReceiveData(const char* verdict);
  // For handlers of STOR or APPE: accepts the data connection and never reads it, until
  // `hold_ms` passed or the server stops; then closes it and answers 426.
  FakeReply StallData(uint32_t hold_ms);
  // What SIZE answers by default: the size set or stored for `name`, or 550.
  FakeReply SizeReply(const std::string& name);

 private:
  void Serve();
  void Session(platform::Socket& control);
  FakeReply Handle(const std::string& verb, const std::string& argument);
  FakeReply Pasv();
  FakeReply SendData();
  FakeReply Store(const std::string& verb, const std::string& name, FakeReply reply);

  std::string host_;
  uint16_t port_ = 0;
  platform::Socket listener_;
  std::atomic<bool> running_{true};
  std::atomic<int> connections_{0};
  std::thread thread_;

  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;  // guarded by mu_
  std::vector<std::string> commands_;        // guarded by mu_
  std::string stored_;                       // guarded by mu_
  std::map<std::string, uint64_t> sizes_;    // guarded by mu_
  uint64_t received_ = 0;                    // guarded by mu_: bytes of the store under way
  std::string download_;                     // guarded by mu_
  std::string pasv_host_;                    // guarded by mu_
  uint16_t pasv_port_ = 0;                   // guarded by mu_

  // Server thread only.
  platform::Socket data_listener_;
};

}  // namespace solvane::testing

#endif  // SOLVANE_TESTS_FTP_FTP_FAKE_SERVER_H_
