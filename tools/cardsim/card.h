// The virtual card: plays one LED controller card on its own loopback address, for tests
// in-process and for host programs through the cardsim program.
#ifndef SOLVANE_TOOLS_CARDSIM_CARD_H_
#define SOLVANE_TOOLS_CARDSIM_CARD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "solvane/platform/socket.h"
#include "tools/cardsim/ftp_service.h"
#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

struct CardConfig {
  // The address the card listens on for commands (TCP) and states in search answers.
  std::string address = "127.0.0.2";
  uint16_t command_port = 5005;
  // The UDP search (6007) and settings (5007) ports. Linux hands a broadcast only to a socket
  // bound to the wildcard address, so a card inside its own network namespace listens there;
  // cards sharing the host's loopback bind to their own address instead, so that parallel
  // tests do not take each other's datagrams.
  bool udp = true;
  bool udp_on_wildcard = false;
  // Every request as one JSON line, when set.
  std::string record_file;
  // After acknowledging a restart (5/4) the card drops its connections and refuses new ones
  // for this long, as a card does while it boots.
  uint32_t restart_ms = 1000;
  // The FTP service on the card's address: a real server over a root with the four storages
  // (a temporary directory removed at Stop when `ftp_root` is empty), with this account.
  bool ftp = false;
  uint16_t ftp_port = 21;
  std::string ftp_root;
  std::string ftp_user;      // empty: the SDK's account setting in force
  std::string ftp_password;  // empty: the SDK's account setting in force
  uint64_t ftp_read_limit = 0;
  uint64_t ftp_drop_after = 0;  // the first `ftp_drops` uploads lose their data connection here
  int ftp_drops = 0;
  // What the card plays (or why not), as JSON, rewritten on each play sequence, when set.
  std::string status_file;
  CardState state;
};

// Per-command behaviour a test sets instead of (or on top of) the handler's answer.
struct Behaviour {
  enum class Action { kHandle, kRefuse, kReplyCode, kSilent, kClose };
  Action action = Action::kHandle;
  uint16_t reason = 0;            // kRefuse
  uint8_t reply_code = 0;         // kReplyCode: answer with this code and two zero bytes
  Bytes prefix;                   // sent right before the reply, in the same write
  Bytes stray;                    // sent right after the reply, in the same write
  uint32_t segments = 1;          // the reply goes out in this many writes...
  uint32_t segment_delay_ms = 0;  // ...this far apart
  bool close_after_reply = false;
  int times = -1;  // how many requests it applies to; -1 for every one

  static Behaviour Refuse(uint16_t reason) {
    Behaviour b;
    b.action = Action::kRefuse;
    b.reason = reason;
    return b;
  }
  static Behaviour ReplyCode(uint8_t code) {
    Behaviour b;
    b.action = Action::kReplyCode;
    b.reply_code = code;
    return b;
  }
  static Behaviour Silent() {
    Behaviour b;
    b.action = Action::kSilent;
    return b;
  }
  static Behaviour Close() {
    Behaviour b;
    b.action = Action::kClose;
    return b;
  }
  static Behaviour Prefix(Bytes bytes) {
    Behaviour b;
    b.prefix = std::move(bytes);
    return b;
  }
  static Behaviour StrayBytes(Bytes bytes) {
    Behaviour b;
    b.stray = std::move(bytes);
    return b;
  }
  static Behaviour Split(uint32_t segments, uint32_t delay_ms) {
    Behaviour b;
    b.segments = segments;
    b.segment_delay_ms = delay_ms;
    return b;
  }
  static Behaviour CloseAfterReply() {
    Behaviour b;
    b.close_after_reply = true;
    return b;
  }
};

// Owns its sockets and threads: Start creates every socket on the calling thread (so a test
// can start a card inside a network namespace from a thread that entered it) and starts one
// thread per socket and per connection; Stop wakes and joins them all. Any thread may call any
// member; handlers and scripts run under `mu_`.
class Card {
 public:
  explicit Card(CardConfig config);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // 0, or the errno value of the socket that could not be opened or bound.
  int Start();
  void Stop();

  void SetKey(const std::string& name, KeyValue value);
  void Script(uint8_t group, uint8_t code, Behaviour behaviour);
  void ClearScripts();
  void Mutate(const std::function<void(CardState&)>& change);
  CardState State() const;

  std::vector<Request> Requests() const;
  // Group and code of every request, in order ("7/1"): the command sequence at a glance.
  std::vector<std::string> Commands() const;
  void ClearRequests();
  // True once at least `count` requests are recorded, waiting at most `timeout_ms`.
  bool WaitForRequests(size_t count, uint32_t timeout_ms) const;

  // The FTP command lines the card's FTP service received, in order (PASS without its text).
  std::vector<std::string> FtpCommands() const;
  // The directory behind the FTP service's "/"; empty without the service.
  std::string ftp_root() const;
  // What the card plays, as JSON: {"state": "playing", "list": ..., "programs": [...]}, or
  // {"state": "error", "error": ...} after a play sequence it refused; "{}" before any.
  std::string PlayStatus() const;

  size_t open_connections() const;
  // True while the card is down after a restart.
  bool restarting() const;
  size_t bad_frames() const { return bad_frames_; }
  const CardConfig& config() const { return config_; }

 private:
  struct Connection {
    platform::Socket socket;
    std::string from;  // the host's address, recorded with each request
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  // Closes the listener for the restart and opens it again once the restart is over.
  void SitOutRestart();
  // Stops listening and drops every connection but `keep`, which carries the acknowledgement.
  void BeginRestart(const Connection* keep);
  void ConnectionLoop(Connection* connection);
  void UdpLoop(platform::Socket* socket, uint16_t port);
  // Decodes one frame; false when it fails a check (it is then ignored).
  bool Decode(std::span<const uint8_t> frame, Transport transport, uint16_t port,
              const std::string& from, Request* request);
  // Records the request and decides the reply. `session` is null for datagrams.
  Reply Dispatch(const Request& request, Session* session, Behaviour* behaviour);
  Bytes ReplyFrame(const Request& request, const Reply& reply);
  void Record(const Request& request);
  void ReapConnections();
  int StartFtp();
  void StopFtp();

  // Set at construction.
  const CardConfig config_;

  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  CardState state_;                        // guarded by mu_
  std::map<uint16_t, Behaviour> scripts_;  // guarded by mu_; key group << 8 | code
  std::vector<Request> requests_;          // guarded by mu_
  uint16_t sequence_ = 1;                  // guarded by mu_

  std::atomic<bool> stopping_{false};
  std::atomic<size_t> bad_frames_{0};
  bool started_ = false;                      // Start and Stop only
  std::atomic<uint32_t> restart_started_{0};  // tick of the latest restart
  std::atomic<bool> restart_pending_{false};  // from the acknowledgement until listening again
  std::atomic<bool> listener_down_{false};    // the listener is shut for the restart
  std::mutex listener_mu_;  // the listener is closed and reopened across a restart
  platform::Socket listener_;
  std::thread accept_thread_;
  platform::Socket udp_search_;
  platform::Socket udp_settings_;
  platform::Socket udp_reply_;  // bound to the card's own address, for answers
  std::vector<std::thread> udp_threads_;
  mutable std::mutex connections_mu_;
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by connections_mu_
  std::mutex record_file_mu_;
  FtpService ftp_;
  std::filesystem::path ftp_dir_;  // the temporary directory of the FTP service, if made
  std::filesystem::path ftp_command_log_;
};

// "7/1": a command as tests and logs name it.
std::string CommandName(uint8_t group, uint8_t code);

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_CARD_H_
