// Sockets: the only place the SDK touches socket descriptors.
#ifndef SOLVANE_PLATFORM_SOCKET_H_
#define SOLVANE_PLATFORM_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace solvane::platform {

using Millis = uint32_t;

// An IPv4 address as its four bytes in network order (a.b.c.d is bytes {a, b, c, d}).
struct Ipv4 {
  uint8_t bytes[4] = {0, 0, 0, 0};

  static Ipv4 Any() { return {}; }
  static Ipv4 Broadcast() { return Ipv4{{255, 255, 255, 255}}; }
  static Ipv4 Loopback() { return Ipv4{{127, 0, 0, 1}}; }
  bool IsAny() const { return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0; }
  bool operator==(const Ipv4&) const = default;
};

// Dotted-decimal text as inet_pton reads it: four numbers 0..255 without leading zeros,
// separated by points, nothing else ("255.255.255.255" included).
std::optional<Ipv4> ParseIpv4(std::string_view text);
std::string FormatIpv4(const Ipv4& address);

// Error values are 0 for success or an errno value; a time-out is EAGAIN (kTimedOut).
extern const int kTimedOut;
extern const int kConnectionReset;

// Owns one descriptor; movable, not copyable. Closing it is the destructor's job, and a thread
// blocked in Receive or Accept is woken by Shutdown from another thread.
class Socket {
 public:
  enum class Type { kTcp, kUdp };

  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Open(Type type);
  bool IsOpen() const { return fd_ >= 0; }

  int EnableBroadcast();
  int EnableReuseAddress();
  int Bind(const Ipv4& address, uint16_t port);
  int Listen(int backlog);
  // Waits at most `timeout` for a connection; the accepted socket goes to `accepted`.
  int Accept(Millis timeout, Socket* accepted, Ipv4* peer_address, uint16_t* peer_port);
  // Non-blocking connect that gives up after `timeout`; the socket is blocking again afterwards.
  int Connect(const Ipv4& address, uint16_t port, Millis timeout);

  // Sends every byte (TCP) or one datagram (UDP, to the connected or given address). Never
  // raises SIGPIPE in the host.
  int Send(std::span<const uint8_t> bytes);
  // The same, giving up with kTimedOut once the peer has taken no byte for `stall_timeout`
  // (its window stayed shut); what went out before stays sent.
  int Send(std::span<const uint8_t> bytes, Millis stall_timeout);
  int SendTo(std::span<const uint8_t> bytes, const Ipv4& address, uint16_t port);
  // Waits at most `timeout` for data. `*got` is 0 with a 0 result when the peer closed.
  int Receive(std::span<uint8_t> into, Millis timeout, size_t* got);
  int ReceiveFrom(std::span<uint8_t> into, Millis timeout, size_t* got, Ipv4* from,
                  uint16_t* from_port);

  int LocalAddress(Ipv4* address, uint16_t* port) const;

  // Wakes threads blocked on this socket; closing alone would not.
  void Shutdown();
  void Close();

 private:
  int WaitReadable(Millis timeout) const;
  int WaitWritable(Millis timeout) const;
  // Both Sends; `stall_timeout` null waits as long as the kernel does.
  int SendAll(std::span<const uint8_t> bytes, const Millis* stall_timeout);

  int fd_ = -1;
};

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_SOCKET_H_
