/*
 * Dials the server's data port from any local address and a port the system picks, and hands the
 * socket over only once it is connected, so a failed step leaves the channel's current data socket
 * alone.
 */
#include "solvane/ftp/pasv_channel.h"

namespace solvane::ftp {

namespace {
constexpr platform::Millis kDataConnectTimeoutMs = 5000;
}  // namespace

CPasvChannel::~CPasvChannel() { Close(); }

void CPasvChannel::Close() { CloseDataSocket(); }

int CPasvChannel::Connect(const platform::Ipv4& address, uint16_t port) {
  platform::Socket socket;
  if (int e = socket.Open(platform::Socket::Type::kTcp); e != 0) return e;
  if (int e = socket.Bind(platform::Ipv4::Any(), 0); e != 0) return e;
  if (int e = socket.Connect(address, port, kDataConnectTimeoutMs); e != 0) return e;
  SetDataSocket(std::move(socket));
  return 0;
}

}  // namespace solvane::ftp
