/*
 * Opens a TCP connection to a dotted IPv4 address, reads it on a thread of its own and offers a
 * blocking send. Connect builds the socket locally, publishes it when every step has worked, then
 * starts ReceiveLoop, which passes each chunk to OnReceive until the connection ends. Two atomic
 * flags link the threads: one keeps the loop going, the other tells senders whether the channel is
 * usable.
 */
#include "solvane/ftp/control_channel.h"

#include <array>
#include <cstring>
#include <string>

#include "solvane/platform/trace.h"
#include "solvane/sdk/last_error.h"

namespace solvane::ftp {

namespace {
constexpr platform::Millis kConnectTimeoutMs = 5000;
// Also the longest the loop waits on a silent connection before it looks at `running_` again.
constexpr platform::Millis kReceiveTimeoutMs = 3000;
constexpr size_t kReceiveBufferSize = 2048;
}  // namespace

CControlChannel::~CControlChannel() { Close(); }

bool CControlChannel::Connect(const std::string& host, uint16_t port) {
  Close();
  server_ = "the FTP server " + host + ":" + std::to_string(port);
  std::optional<platform::Ipv4> address = platform::ParseIpv4(host);
  if (!address) {
    sdk::NoteCause("the FTP server address \"" + host + "\" is not dotted IPv4");
    return false;
  }
  const auto failed = [&](const char* step, int error) {
    sdk::NoteCause(std::string(step) + " " + server_ + ": " + platform::ErrorText(error));
    return false;
  };
  platform::Socket socket;
  if (int e = socket.Open(platform::Socket::Type::kTcp); e != 0) return failed("no socket for", e);
  if (int e = socket.Bind(platform::Ipv4::Any(), 0); e != 0) return failed("no socket for", e);
  if (int e = socket.Connect(*address, port, kConnectTimeoutMs); e != 0) {
    if (e == platform::kTimedOut) {
      sdk::NoteCause("cannot connect to " + server_ + ": no reply within " +
                     std::to_string(kConnectTimeoutMs / 1000) + " s");
      return false;
    }
    return failed("cannot connect to", e);
  }
  uint16_t local_port = 0;
  // Asked only after connecting: the socket was bound to any address, and the connection is what
  // settles the local one.
  if (int e = socket.LocalAddress(&local_ipv4_, &local_port); e != 0) {
    return failed("no local address towards", e);
  }
  local_address_.clear();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) local_address_ += ',';
    local_address_ += std::to_string(local_ipv4_.bytes[i]);
  }
  peer_ipv4_ = *address;
  {
    std::lock_guard lock(send_mu_);
    socket_ = std::move(socket);
  }
  // Both flags must be set before the thread starts, or ReceiveLoop could find `running_` false
  // and end at once.
  running_ = true;
  connected_ = true;
  receive_thread_ = std::thread([this] { ReceiveLoop(); });
  return true;
}

bool CControlChannel::Close() {
  {
    std::lock_guard lock(send_mu_);
    socket_.Shutdown();
  }
  connected_ = false;
  running_ = false;
  // Joined without `send_mu_`: the loop takes that mutex on its way out, so holding it here would
  // deadlock.
  if (receive_thread_.joinable()) receive_thread_.join();
  std::lock_guard lock(send_mu_);
  socket_.Close();
  return true;
}

void CControlChannel::ReceiveLoop() {
  std::array<uint8_t, kReceiveBufferSize> buffer;
  while (running_) {
    size_t got = 0;
    int error = socket_.Receive(buffer, kReceiveTimeoutMs, &got);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || got == 0) {
      // The server closed or reset the connection (or Close shut it down): later sends see a
      // closed channel, and the task runner stops between tasks.
      connected_ = false;
      std::lock_guard lock(send_mu_);
      socket_.Shutdown();
      break;
    }
    // A chunk is whatever one receive gave, up to 2048 bytes without a terminator, so a reply may
    // arrive in pieces.
    OnReceive(reinterpret_cast<const char*>(buffer.data()), static_cast<int>(got));
  }
}

int CControlChannel::SendBytes(std::string_view bytes) {
  // An empty text also gives 0, so callers cannot tell it from a failed send.
  if (!connected_ || bytes.empty()) return 0;
  std::lock_guard lock(send_mu_);
  if (socket_.Send({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) != 0) return 0;
  return static_cast<int>(bytes.size());
}

}  // namespace solvane::ftp
