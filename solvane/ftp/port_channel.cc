/*
 * Listens on a port the system picks, formats that port for the PORT command and lets a background
 * thread accept until the expected peer connects. Listen first closes whatever an earlier round
 * left, so one channel can be used again.
 */
#include "solvane/ftp/port_channel.h"

#include <string>

#include "solvane/platform/trace.h"

namespace solvane::ftp {

namespace {
constexpr platform::Millis kAcceptSliceMs = 200;
}  // namespace

CPortChannel::~CPortChannel() { Close(); }

// The flag is cleared before the join so that the loop stops at its next check. The join comes
// before both closes because the thread uses the listening socket and may still store a data
// socket.
void CPortChannel::Close() {
  accept_running_ = false;
  listen_socket_.Shutdown();
  if (accept_thread_.joinable()) accept_thread_.join();
  listen_socket_.Close();
  CloseDataSocket();
}

int CPortChannel::Listen(const platform::Ipv4& local, const platform::Ipv4& peer) {
  Close();
  if (int e = listen_socket_.Open(platform::Socket::Type::kTcp); e != 0) {
    platform::Report("Error at socket(): " + std::to_string(e));
    return e;
  }
  if (int e = listen_socket_.Bind(local, 0); e != 0) {
    listen_socket_.Close();
    return e;
  }
  if (int e = listen_socket_.Listen(2); e != 0) {
    platform::Report("Error listening on socket.");
    listen_socket_.Close();
    return e;
  }
  uint16_t port = 0;
  if (int e = listen_socket_.LocalAddress(nullptr, &port); e != 0) {
    listen_socket_.Close();
    return e;
  }
  // Port 50000 gives "195,80", since 195 * 256 + 80 = 50000.
  port_argument_ = std::to_string(port / 256) + "," + std::to_string(port % 256);
  accept_running_ = true;
  accept_thread_ = std::thread([this, peer] { AcceptLoop(peer); });
  return 0;
}

void CPortChannel::AcceptLoop(platform::Ipv4 peer) {
  while (accept_running_) {
    platform::Socket accepted;
    platform::Ipv4 from;
    uint16_t from_port = 0;
    int error = listen_socket_.Accept(kAcceptSliceMs, &accepted, &from, &from_port);
    if (error == platform::kTimedOut) continue;
    if (error != 0) return;
    if (from != peer) continue;  // not our server: drop it and keep waiting
    SetDataSocket(std::move(accepted));
    return;
  }
}

}  // namespace solvane::ftp
