// A TCP listener that keeps one peer per accepted connection, in order of acceptance.
#ifndef SOLVANE_SERVER_BLOCK_SERVER_H_
#define SOLVANE_SERVER_BLOCK_SERVER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/steady_timer.hpp>

#include "solvane/server/block_peer.h"
#include "solvane/server/event_loop.h"

namespace solvane::server {

// Owns the event loop, the listening socket and the session table. Start and Stop belong to
// the owner's thread; the table may be read from any thread under `table_mu_`, which is never
// held while waiting for the network. Stop must run before destruction.
class CBlockServer {
 public:
  struct Options {
    unsigned threads = 2;
    // Connections beyond this many are closed as soon as they are accepted.
    size_t max_sessions = 20000;
    // How many ended sessions the retired list keeps (the oldest go first).
    size_t max_retired = 20000;
  };

  explicit CBlockServer(Options options);
  virtual ~CBlockServer();
  CBlockServer(const CBlockServer&) = delete;
  CBlockServer& operator=(const CBlockServer&) = delete;

  // Listens on every local address at `port`: 0, or the errno value of the step that failed
  // (everything is released again then).
  virtual int Start(uint16_t port);
  // Closes the listener and every session; sessions still held elsewhere stay allocated but
  // closed.
  virtual void Stop();

  size_t session_count() const;
  // The port actually listened on (useful when Start was given 0).
  uint16_t port() const { return port_; }

 protected:
  // Makes the peer for an accepted connection (on the loop).
  virtual std::shared_ptr<CBlockPeer> CreatePeer(Tcp::socket socket, uint64_t accept_order) = 0;
  // Called under `table_mu_` when a session enters or leaves the table.
  virtual void OnAdded(const std::shared_ptr<CBlockPeer>& peer) { (void)peer; }
  virtual void OnRemoved(const std::shared_ptr<CBlockPeer>& peer) { (void)peer; }

  // Removes the session with this order from the table into the retired list; the session
  // (null when it was not in the table). Call under `table_mu_`.
  std::shared_ptr<CBlockPeer> RetireLocked(uint64_t accept_order);
  // Removes it without keeping it. Call under `table_mu_`.
  std::shared_ptr<CBlockPeer> RemoveLocked(uint64_t accept_order);

  bool started() const { return started_; }
  std::shared_ptr<EventLoop> loop() const { return loop_; }
  // Runs `work` on the listener's strand, which also serves accepts.
  template <class Work>
  void OnServerStrand(Work work) {
    asio::post(strand_, std::move(work));
  }
  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

  mutable std::mutex table_mu_;
  std::map<uint64_t, std::shared_ptr<CBlockPeer>> table_;  // guarded by table_mu_; by order
  std::deque<std::shared_ptr<CBlockPeer>> retired_;        // guarded by table_mu_

 private:
  void Accept();
  void OnAccepted(const boost::system::error_code& error, Tcp::socket socket);

  // Set at construction.
  const Options options_;
  const std::shared_ptr<EventLoop> loop_;
  asio::strand<asio::io_context::executor_type> strand_;
  Tcp::acceptor acceptor_;           // on strand_ once started
  asio::steady_timer accept_pause_;  // on strand_
  bool started_ = false;             // Start and Stop only
  uint16_t port_ = 0;
  uint64_t next_order_ = 1;      // on strand_
  bool accept_failing_ = false;  // on strand_: report a run of failures once
};

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_BLOCK_SERVER_H_
