#include "solvane/server/block_peer.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace solvane::server {

namespace {

using boost::system::error_code;

// Every read of every session on one loop thread lands here first: an idle session then
// holds no receive buffer at all.
std::span<uint8_t> ReadBuffer() {
  thread_local std::vector<uint8_t> buffer(65536);
  return buffer;
}

int ErrnoOf(const error_code& error) {
  if (error == asio::error::eof) return 0;
  return error.value() != 0 ? error.value() : EIO;
}

// A send that is still under way when its caller gives up must not touch the caller's bytes
// or the caller's peer: it owns a copy and learns the outcome through this.
struct PendingSend {
  std::vector<uint8_t> bytes;
  bool done = false;  // guarded by the peer's mu_
  int error = 0;      // guarded by the peer's mu_
};

}  // namespace

CBlockPeer::CBlockPeer(std::shared_ptr<EventLoop> loop, Tcp::socket socket)
    : loop_(std::move(loop)),
      strand_(asio::make_strand(loop_->context())),
      socket_(std::move(socket)) {
  error_code ignored;
  const Tcp::endpoint remote = socket_.remote_endpoint(ignored);
  if (remote.address().is_v4()) {
    const auto bytes = remote.address().to_v4().to_bytes();
    for (size_t i = 0; i < 4; ++i) peer_address_.bytes[i] = bytes[i];
  }
  peer_port_ = remote.port();
  socket_.non_blocking(true, ignored);
  socket_.set_option(Tcp::no_delay(true), ignored);
}

CBlockPeer::~CBlockPeer() {
  error_code ignored;
  socket_.close(ignored);
}

void CBlockPeer::StartReceiving() {
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->ArmReceive();
  });
}

void CBlockPeer::ArmReceive() {
  if (closed_) return;
  socket_.async_wait(Tcp::socket::wait_read,
                     asio::bind_executor(strand_, [weak = weak_from_this()](const error_code& e) {
                       if (auto self = weak.lock()) self->OnReadable(e);
                     }));
}

void CBlockPeer::OnReadable(const error_code& wait_error) {
  if (closed_ || wait_error == asio::error::operation_aborted) return;
  if (wait_error) return Lose(ErrnoOf(wait_error));
  const std::span<uint8_t> buffer = ReadBuffer().first(std::min<size_t>(ReceiveRoom(), 65536));
  error_code error;
  const size_t got = socket_.read_some(asio::buffer(buffer.data(), buffer.size()), error);
  if (error == asio::error::would_block || error == asio::error::try_again ||
      error == asio::error::interrupted) {
    return ArmReceive();
  }
  // Other errors on a stream socket do not clear up; treating them as the end keeps a broken
  // connection from spinning the loop.
  if (error) return Lose(ErrnoOf(error));
  if (got == 0) return Lose(0);
  OnData(buffer.first(got));
  ArmReceive();
}

int CBlockPeer::SendAll(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
  if (closed_) return -1;
  auto pending = std::make_shared<PendingSend>();
  pending->bytes.assign(bytes.begin(), bytes.end());
  asio::post(strand_, [weak = weak_from_this(), pending] {
    auto self = weak.lock();
    if (!self) return;
    if (self->closed_) {
      std::lock_guard lock(self->mu_);
      pending->done = true;
      pending->error = -1;
      self->changed_.notify_all();
      return;
    }
    asio::async_write(
        self->socket_, asio::buffer(pending->bytes),
        asio::bind_executor(self->strand_, [weak, pending](const error_code& e, size_t) {
          auto peer = weak.lock();
          if (!peer) return;
          std::lock_guard lock(peer->mu_);
          pending->done = true;
          pending->error = e ? ErrnoOf(e) : 0;
          peer->changed_.notify_all();
        }));
  });
  int error = 0;
  {
    std::unique_lock lock(mu_);
    const bool finished = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                            [&] { return pending->done || closed_.load(); });
    if (!pending->done) {
      // Closed meanwhile, or the card stopped reading.
      error = finished ? -1 : ETIMEDOUT;
    } else {
      error = pending->error;
    }
  }
  if (error > 0 || error == ETIMEDOUT) Lose(error);
  return error;
}

void CBlockPeer::Close() {
  if (closed_.exchange(true)) return;
  close_reported_ = true;
  {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  }
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->CloseSocket();
  });
}

void CBlockPeer::Lose(int error) {
  const bool was_open = !closed_.exchange(true);
  {
    std::lock_guard lock(mu_);
    changed_.notify_all();
  }
  if (was_open) {
    asio::post(strand_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->CloseSocket();
    });
  }
  if (!close_reported_.exchange(true)) OnClosed(error);
}

void CBlockPeer::CloseSocket() {
  error_code ignored;
  socket_.shutdown(Tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace solvane::server
