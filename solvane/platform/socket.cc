/*
 * Puts IPv4 stream and datagram sockets behind one owned descriptor and turns the outcome of each
 * system call into 0 or an errno value. Open creates the descriptor the other operations use;
 * Close and moving from a socket reset fd_ to -1. Accepting and receiving first wait in poll for
 * the caller's time-out, and both forms of Send share one loop. The public operations that return
 * an error code consult InjectedFault before their system calls, and a nonzero answer is returned
 * as if the system had failed.
 */
#include "solvane/platform/socket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "solvane/platform/fault_injection.h"

namespace solvane::platform {

const int kTimedOut = EAGAIN;
const int kConnectionReset = ECONNRESET;

namespace {

sockaddr_in ToSockaddr(const Ipv4& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // The address bytes are already in network order and are copied as they are; only the port needs
  // htons.
  std::memcpy(&sa.sin_addr.s_addr, address.bytes, 4);
  return sa;
}

void FromSockaddr(const sockaddr_in& sa, Ipv4* address, uint16_t* port) {
  if (address != nullptr) std::memcpy(address->bytes, &sa.sin_addr.s_addr, 4);
  if (port != nullptr) *port = ntohs(sa.sin_port);
}

// A failure must not come back as 0, which callers read as success, so an unset errno becomes EIO.
int LastError() { return errno != 0 ? errno : EIO; }

}  // namespace

std::optional<Ipv4> ParseIpv4(std::string_view text) {
  // inet_pton wants a terminated string and would stop at an embedded NUL.
  if (text.size() > 15 || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  in_addr address{};
  if (::inet_pton(AF_INET, terminated.c_str(), &address) != 1) return std::nullopt;
  Ipv4 result;
  std::memcpy(result.bytes, &address.s_addr, 4);
  return result;
}

std::string FormatIpv4(const Ipv4& address) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    // The byte promotes to int, so 10 is added as the text "10" and not as a character with that
    // code.
    text += std::to_string(address.bytes[i]);
  }
  return text;
}

Socket::~Socket() { Close(); }

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would otherwise leak; the self-assignment test
    // above keeps this from closing the one to be kept.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int Socket::Open(Type type) {
  if (int fault = InjectedFault(); fault != 0) return fault;
  // Opening again replaces the earlier descriptor. After an injected fault the old one is still
  // open, because the fault returns first.
  Close();
  // SOCK_CLOEXEC keeps the descriptor from passing into programs the host executes.
  fd_ = ::socket(AF_INET, (type == Type::kTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return fd_ < 0 ? LastError() : 0;
}

int Socket::EnableBroadcast() {
  if (int fault = InjectedFault(); fault != 0) return fault;
  int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : LastError();
}

int Socket::EnableReuseAddress() {
  if (int fault = InjectedFault(); fault != 0) return fault;
  int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : LastError();
}

int Socket::Bind(const Ipv4& address, uint16_t port) {
  if (int fault = InjectedFault(); fault != 0) return fault;
  sockaddr_in sa = ToSockaddr(address, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : LastError();
}

int Socket::Listen(int backlog) {
  if (int fault = InjectedFault(); fault != 0) return fault;
  return ::listen(fd_, backlog) == 0 ? 0 : LastError();
}

int Socket::WaitReadable(Millis timeout) const {
  if (fd_ < 0) return EBADF;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    // poll takes a signed int and treats a negative value as no time limit, so a larger unsigned
    // time-out is capped at 0x7FFFFFFF ms, about 24.8 days.
    int n = ::poll(&p, 1, static_cast<int>(timeout > 0x7FFFFFFF ? 0x7FFFFFFF : timeout));
    if (n > 0) return 0;
    if (n == 0) return kTimedOut;
    if (errno != EINTR) return LastError();
  }
}

int Socket::Accept(Millis timeout, Socket* accepted, Ipv4* peer_address, uint16_t* peer_port) {
  if (int fault = InjectedFault(); fault != 0) return fault;
  if (int e = WaitReadable(timeout); e != 0) return e;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // The listener's close-on-exec flag is not inherited by accepted sockets, so it is requested
  // again here.
  int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (fd < 0) return LastError();
  // Whatever `accepted` held is closed only once a new connection is in hand; on a time-out or
  // error it stays untouched.
  accepted->Close();
  accepted->fd_ = fd;
  FromSockaddr(sa, peer_address, peer_port);
  return 0;
}

int Socket::Connect(const Ipv4& address, uint16_t port, Millis timeout) {
  if (fd_ < 0) return EBADF;
  if (int fault = InjectedFault(); fault != 0) return fault;
  int flags = ::fcntl(fd_, F_GETFL, 0);
  // In non-blocking mode connect returns EINPROGRESS at once, which lets poll below bound the
  // wait.
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return LastError();
  sockaddr_in sa = ToSockaddr(address, port);
  int error = 0;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      error = LastError();
    } else {
      pollfd p{fd_, POLLOUT, 0};
      int n;
      do {
        n = ::poll(&p, 1, static_cast<int>(timeout));
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        error = kTimedOut;
      } else if (n < 0) {
        error = LastError();
      } else {
        socklen_t len = sizeof error;
        // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected, or
        // a value such as ECONNREFUSED, written straight into `error`.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = LastError();
      }
    }
  }
  // Restores the saved flags after success and failure alike; an earlier connect error takes
  // precedence over a failure to restore.
  if (::fcntl(fd_, F_SETFL, flags) != 0 && error == 0) error = LastError();
  return error;
}

int Socket::WaitWritable(Millis timeout) const {
  pollfd p{fd_, POLLOUT, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(timeout > 0x7FFFFFFF ? 0x7FFFFFFF : timeout));
    if (n > 0) return 0;  // writable, or an error the next send reports
    if (n == 0) return kTimedOut;
    if (errno != EINTR) return LastError();
  }
}

int Socket::Send(std::span<const uint8_t> bytes) { return SendAll(bytes, nullptr); }

int Socket::Send(std::span<const uint8_t> bytes, Millis stall_timeout) {
  return SendAll(bytes, &stall_timeout);
}

// Repeats send from the first byte not yet taken: if 600 of 1000 bytes go out, the next call
// offers the 400 from offset 600. The stall limit applies to each wait for room, not to the whole
// transfer, so a slow peer that keeps reading is not cut off.
int Socket::SendAll(std::span<const uint8_t> bytes, const Millis* stall_timeout) {
  if (fd_ < 0) return EBADF;
  if (int fault = InjectedFault(); fault != 0) return fault;
  // Without blocking in send, so that a shut window is waited out in poll, which has a bound.
  const int flags = MSG_NOSIGNAL | (stall_timeout != nullptr ? MSG_DONTWAIT : 0);
  size_t sent = 0;
  // The body runs before the size test, so an empty span still makes one send call, which on UDP
  // is an empty datagram.
  do {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (stall_timeout != nullptr && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (int e = WaitWritable(*stall_timeout); e != 0) return e;
        continue;
      }
      return LastError();
    }
    sent += static_cast<size_t>(n);
  } while (sent < bytes.size());
  return 0;
}

int Socket::SendTo(std::span<const uint8_t> bytes, const Ipv4& address, uint16_t port) {
  if (fd_ < 0) return EBADF;
  if (int fault = InjectedFault(); fault != 0) return fault;
  sockaddr_in sa = ToSockaddr(address, port);
  ssize_t n;
  // Only an interrupted call is repeated; a datagram goes out whole or not at all, so there is no
  // remainder to send.
  do {
    n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? LastError() : 0;
}

int Socket::Receive(std::span<uint8_t> into, Millis timeout, size_t* got) {
  *got = 0;
  if (int fault = InjectedFault(); fault != 0) return fault;
  if (int e = WaitReadable(timeout); e != 0) return e;
  ssize_t n;
  do {
    n = ::recv(fd_, into.data(), into.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastError();
  *got = static_cast<size_t>(n);
  return 0;
}

int Socket::ReceiveFrom(std::span<uint8_t> into, Millis timeout, size_t* got, Ipv4* from,
                        uint16_t* from_port) {
  *got = 0;
  if (int fault = InjectedFault(); fault != 0) return fault;
  if (int e = WaitReadable(timeout); e != 0) return e;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, into.data(), into.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastError();
  *got = static_cast<size_t>(n);
  FromSockaddr(sa, from, from_port);
  return 0;
}

int Socket::LocalAddress(Ipv4* address, uint16_t* port) const {
  if (int fault = InjectedFault(); fault != 0) return fault;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastError();
  FromSockaddr(sa, address, port);
  return 0;
}

// Leaves fd_ as it is, so a thread still in poll or recv goes on using the same descriptor number.
// Let that thread finish before calling Close, which changes fd_ without a lock.
void Socket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second Close do nothing; the system may already have given the old number to another
    // file.
    fd_ = -1;
  }
}

}  // namespace solvane::platform
