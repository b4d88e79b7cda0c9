/*
 * Accepts TCP connections on a strand and keeps their peers in a table keyed by order of
 * acceptance. Start prepares the listener on the calling thread, then starts the loop and posts
 * the first accept; each handled accept queues the next, after a pause if it failed, until the
 * acceptor closes. Stop closes the listener on its strand, empties the table under the mutex,
 * closes the peers outside it and ends the loop last. Derived classes make the peers and follow
 * the table through hooks called under its lock.
 */
#include "solvane/server/block_server.h"

#include <future>
#include <string>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "solvane/platform/trace.h"

namespace solvane::server {

namespace {

using boost::system::error_code;

constexpr unsigned kDrainMs = 2000;
// Out of descriptors or memory: the listener waits a little instead of spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

CBlockServer::CBlockServer(Options options)
    : options_(options),
      loop_(std::make_shared<EventLoop>(options.threads)),
      strand_(asio::make_strand(loop_->context())),
      acceptor_(loop_->context()),
      accept_pause_(loop_->context()) {}

// Virtual dispatch no longer reaches a derived Stop here, so a derived class with teardown of its
// own must call Stop in its own destructor.
CBlockServer::~CBlockServer() { Stop(); }

int CBlockServer::Start(uint16_t port) {
  if (started_) return 0;
  error_code error;
  acceptor_.open(Tcp::v4(), error);
  if (error) {
    platform::Report("Error at socket(): " + std::to_string(error.value()));
    return error.value();
  }
  // A restarted host must get its port back while old connections sit in TIME_WAIT.
  acceptor_.set_option(Tcp::acceptor::reuse_address(true), error);
  acceptor_.bind(Tcp::endpoint(Tcp::v4(), port), error);
  if (error) {
    error_code ignored;
    acceptor_.close(ignored);
    return error.value();
  }
  // A fleet reconnecting after an outage arrives all at once: the deepest queue the system
  // allows.
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    platform::Report("Error listening on socket.");
    error_code ignored;
    acceptor_.close(ignored);
    return error.value();
  }
  port_ = acceptor_.local_endpoint(error).port();
  started_ = true;
  // The loop starts only once the listener is complete; from here on the acceptor is used on the
  // strand.
  loop_->Start();
  asio::post(strand_, [this] { Accept(); });
  return 0;
}

void CBlockServer::Accept() {
  acceptor_.async_accept(
      asio::bind_executor(strand_, [this](const error_code& error, Tcp::socket socket) {
        OnAccepted(error, std::move(socket));
      }));
}

void CBlockServer::OnAccepted(const error_code& error, Tcp::socket socket) {
  // Closing the acceptor ends the accept chain here. The is_open test also catches an accept that
  // had already succeeded when the close ran; its socket closes as it goes out of scope.
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (error) {
    if (!accept_failing_) platform::Report("accept failed: " + std::to_string(error.value()));
    accept_failing_ = true;
    // Running out of descriptors is a passing state on a busy host, not a reason to stop
    // taking cards.
    accept_pause_.expires_after(kAcceptPause);
    accept_pause_.async_wait(asio::bind_executor(strand_, [this](const error_code& e) {
      if (!e) Accept();
    }));
    return;
  }
  accept_failing_ = false;
  std::shared_ptr<CBlockPeer> peer;
  {
    std::lock_guard lock(table_mu_);
    // A refused connection uses up no order number. With a limit of 2 and two sessions in the
    // table, a third is closed below and the next admitted one still gets the following number.
    if (table_.size() < options_.max_sessions) {
      const uint64_t order = next_order_++;
      peer = CreatePeer(std::move(socket), order);
      table_.emplace(order, peer);
      OnAdded(peer);
    }
  }
  if (peer) {
    // Reading starts after the peer is in the table and the lock is free, so its first bytes find
    // a session already registered by OnAdded.
    peer->StartReceiving();
  } else {
    error_code ignored;
    socket.shutdown(Tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  Accept();
}

void CBlockServer::Stop() {
  if (!started_) return;
  started_ = false;
  // The acceptor and the pause timer live on the strand; close them there and wait.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  // The promise is shared with the handler, so it still exists if the handler runs after the
  // five-second wait has given up.
  asio::post(strand_, [this, closed] {
    error_code ignored;
    acceptor_.close(ignored);
    accept_pause_.cancel();
    closed->set_value();
  });
  done.wait_for(std::chrono::seconds(5));
  std::map<uint64_t, std::shared_ptr<CBlockPeer>> sessions;
  std::deque<std::shared_ptr<CBlockPeer>> retired;
  {
    std::lock_guard lock(table_mu_);
    for (auto& [order, peer] : table_) OnRemoved(peer);
    sessions.swap(table_);
    retired.swap(retired_);
  }
  // Close posts the socket shutdown to the peer's strand, so the loop must still be running here;
  // stopping it afterwards with a drain period gives those handlers time to run.
  for (auto& [order, peer] : sessions) peer->Close();
  for (auto& peer : retired) peer->Close();
  loop_->Stop(kDrainMs);
}

size_t CBlockServer::session_count() const {
  std::lock_guard lock(table_mu_);
  return table_.size();
}

std::shared_ptr<CBlockPeer> CBlockServer::RemoveLocked(uint64_t accept_order) {
  auto it = table_.find(accept_order);
  if (it == table_.end()) return nullptr;
  std::shared_ptr<CBlockPeer> peer = std::move(it->second);
  table_.erase(it);
  OnRemoved(peer);
  return peer;
}

std::shared_ptr<CBlockPeer> CBlockServer::RetireLocked(uint64_t accept_order) {
  std::shared_ptr<CBlockPeer> peer = RemoveLocked(accept_order);
  if (peer) {
    retired_.push_back(peer);
    // With a limit of 3, the fourth retired session pushes out the first. That only drops this
    // list's reference; other holders keep the session allocated.
    if (retired_.size() > options_.max_retired) retired_.pop_front();
  }
  return peer;
}

}  // namespace solvane::server
