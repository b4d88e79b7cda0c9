// The virtual card: plays one LED controller card on its own loopback address, for tests
// in-process and for host programs through the cardsim program.
#ifndef SOLVANE_TOOLS_CARDSIM_CARD_H_
#define SOLVANE_TOOLS_CARDSIM_CARD_H_

#include <array>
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
#include "tools/cardsim/arrival_digests.h"
#include "tools/cardsim/dispatch.h"
#include "tools/cardsim/ftp_service.h"
#include "tools/cardsim/handlers.h"
#include "tools/cardsim/relay_tasks.h"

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
  // (a temporary directory removed at Stop when `ftp_root` is empty), with this account. In
  // server mode without the service the card still keeps its storages there, for what relay
  // tasks deliver.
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
  // A PNG of what the card's screen shows, redrawn on each play sequence, when set.
  std::string screen_file;
  // Server mode, when set ("HOST:PORT" of the host's listener): the card does not listen on
  // the command port but connects out to the host, heartbeats at once and then every
  // `heartbeat_ms`, and answers commands on that connection as it would on the command port.
  // A failed or closed connection is tried again every `reconnect_ms`; after acknowledging a
  // restart the card stays away for `restart_ms`. UDP and FTP are as configured.
  std::string server;
  uint16_t heartbeat_kind = 64;
  uint32_t heartbeat_ms = 20000;
  bool heartbeat_name = true;  // kind 48 only: false sends the short form, without the name
  uint8_t heartbeat_header_byte15 = 0x96;
  std::array<uint32_t, 3> heartbeat_values = {};  // at payload offset 24
  uint32_t reconnect_ms = 1000;
  CardState state;

  HeartbeatForm heartbeat_form() const {
    return {heartbeat_kind, heartbeat_name, heartbeat_header_byte15, heartbeat_values};
  }
};

// What the FTP service plays after RestartFtp, counted from the restart (see FtpServiceOptions).
struct FtpFaults {
  uint64_t drop_after = 0;
  int drops = 0;
  uint32_t reply_delay_ms = 0;
  int delayed_replies = 0;
};

// What the card does with its next heartbeat, set by a test.
struct HeartbeatScript {
  enum class Joined { kNo, kBeforeNextReply, kAfterNextReply };
  // An extra heartbeat goes out with the next reply on the server connection, in the same
  // write (before or after the reply).
  Joined joined = Joined::kNo;
  // The next heartbeat sent on its own goes out in this many writes, this far apart.
  uint32_t segments = 1;
  uint32_t segment_delay_ms = 0;
};

// "HOST:PORT" with a dotted IPv4 host and a port of 1 to 65535.
bool ParseServerAddress(const std::string& text, platform::Ipv4* host, uint16_t* port);

// Owns its sockets and threads: Start creates every socket on the calling thread (so a test
// can start a card inside a network namespace from a thread that entered it) and starts one
// thread per socket and per connection (in server mode, one for the connection to the host,
// which it opens itself); Stop wakes and joins them all. Any thread may call any member;
// handlers and scripts run under `mu_`.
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
  // The directory holding the storages (behind the FTP service's "/"); empty without the
  // service, except in server mode.
  std::string ftp_root() const;
  // Ends the FTP service, closing its connections mid-transfer as a crash would, and starts it
  // again over the same storages, playing `faults`; the command log goes on. 0, or the errno
  // value of the start (ENOTCONN for a card without the service).
  int RestartFtp(const FtpFaults& faults = {});
  // What the card plays, as JSON: {"state": "playing", "list": ..., "programs": [...]}, or
  // {"state": "error", "error": ...} after a play sequence it refused; "{}" before any.
  std::string PlayStatus() const;

  size_t open_connections() const;
  // True while the card is down after a restart.
  bool restarting() const;
  size_t bad_frames() const { return bad_frames_; }
  const CardConfig& config() const { return config_; }

  // Server mode. How many connections the card has made to the host so far (each reconnect
  // counts), and whether one is open now.
  size_t server_connections() const;
  bool server_connected() const;
  // True once at least `count` connections were made, waiting at most `timeout_ms`.
  bool WaitForServerConnections(size_t count, uint32_t timeout_ms) const;
  // Sends a heartbeat now, whatever SetHeartbeats and GoSilent say; false without a connection.
  bool SendHeartbeatNow();
  // Off: no heartbeats at all, not even on connecting; commands are still answered.
  void SetHeartbeats(bool on);
  // On: neither heartbeats nor replies while the connection stays open, as over a link that
  // died without a FIN. What the host sends meanwhile is read and dropped, unrecorded.
  void GoSilent(bool on);
  // Closes the connection; the card connects again after `reconnect_ms`.
  void DropServerConnection();
  // Applies to the next heartbeat only (see HeartbeatScript).
  void ScriptHeartbeat(HeartbeatScript script);
  // Heartbeats sent so far, joined ones included.
  size_t heartbeats_sent() const { return heartbeats_sent_; }

  // Relay tasks (4/16, 4/20, 4/22; see CardState::tasks). The script applies at once, to the
  // tasks running too; every task is kept, the latest per id.
  void ScriptTasks(TaskScript script);
  std::vector<RelayTask> RelayTasks() const;
  // True once task `id` is in `state`; false after `timeout_ms` or once it ended otherwise.
  bool WaitForRelayTask(uint32_t id, RelayTask::State state, uint32_t timeout_ms) const;

 private:
  struct Connection {
    platform::Socket socket;
    std::string from;  // the host's address, recorded with each request
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // What a connection does after a frame is answered.
  enum class Next { kStayOpen, kClose, kRestart };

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
  // Answers one frame that came over a TCP connection: `direct` is the command-port
  // connection, null for the server connection (whose writes take `link_mu_`).
  Next Answer(platform::Socket& socket, const Bytes& frame, uint16_t port, const std::string& from,
              Session& session, const Connection* direct);
  void Record(const Request& request);
  void ReapConnections();
  // The storage tree under `config_.ftp_root`, or under a temporary directory removed at Stop.
  int MakeStorage(std::filesystem::path* root);
  int StartFtp();
  void StopFtp();
  // Tells the FTP service what each storage may hold once any changed; the caller holds `mu_`.
  void PublishRoomLocked();

  // The server connection: connects, serves, and waits out closes and restarts until Stop.
  void ServerLoop();
  Next ServeLink(const std::string& from, uint16_t local_port);
  // A heartbeat with the card's next sequence number.
  Bytes Heartbeat();
  // Sends one heartbeat on `link_`, honouring a scripted split; the caller holds `link_mu_`.
  bool SendHeartbeatLocked();
  // Sleeps `ms`, or less once Stop is called.
  void Pause(uint32_t ms) const;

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
  std::mutex ftp_mu_;              // Stop and RestartFtp may come from different threads
  FtpService ftp_;                 // guarded by ftp_mu_
  ArrivalDigests arrivals_;        // watches the storage tree while it exists
  FtpServiceOptions ftp_options_;  // guarded by ftp_mu_
  std::filesystem::path ftp_dir_;  // the temporary directory of the FTP service, if made
  std::filesystem::path ftp_command_log_;
  std::filesystem::path room_file_;  // guarded by mu_; empty without the service
  std::string room_text_;            // guarded by mu_: what room_file_ holds

  // Server mode: the host's listener, set by Start.
  platform::Ipv4 server_host_;
  uint16_t server_port_ = 0;
  std::thread server_thread_;
  // Guards the identity of `link_` (only the server thread replaces or closes it) and every
  // write on it, so that a heartbeat never lands inside a reply.
  mutable std::mutex link_mu_;
  mutable std::condition_variable link_changed_;
  platform::Socket link_;
  bool link_open_ = false;            // guarded by link_mu_
  size_t server_connections_ = 0;     // guarded by link_mu_
  HeartbeatScript heartbeat_script_;  // guarded by link_mu_
  std::atomic<bool> heartbeats_on_{true};
  std::atomic<bool> silent_{false};
  std::atomic<size_t> heartbeats_sent_{0};

  // Last: its workers use the members above until Stop joins them.
  TaskRunner tasks_;
};

// "7/1": a command as tests and logs name it.
std::string CommandName(uint8_t group, uint8_t code);

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_CARD_H_
