// Bytes a card in server mode sends, built by hand from the frame layout, and a card made of a
// plain socket, for tests that need to control every byte.
#ifndef SOLVANE_TESTS_SERVER_SERVER_FIXTURES_H_
#define SOLVANE_TESTS_SERVER_SERVER_FIXTURES_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "solvane/platform/socket.h"

namespace solvane::server::testing {

using Bytes = std::vector<uint8_t>;
using Id16 = std::array<uint8_t, 16>;

// Identifiers and names without flag or escape bytes, so the frames need no escaping.
Id16 IdOf(uint8_t seed);
Id16 NameOf(const std::string& text);

struct HeartbeatSpec {
  uint16_t kind = 64;
  Id16 id = {};
  Id16 name = {};
  bool with_name = true;  // 101 bytes; false: 85
  uint16_t controller_type = 0x0158;
  uint8_t header_byte15 = 0x96;
  uint16_t format_word = 0;
  std::array<uint32_t, 3> values = {0x01020304, 0x11121314, 0x21222324};
};

// Header checks and checksum stay zero: a heartbeat is known by its command alone.
Bytes HeartbeatFrame(const HeartbeatSpec& spec);

// A card that connected to a listener: sends bytes as given and reads what the host sends.
class SocketCard {
 public:
  // False when the connection could not be made.
  bool Connect(uint16_t port);
  bool Send(const Bytes& bytes);
  // One frame up to its end flag, or empty after `timeout_ms`.
  Bytes ReadFrame(uint32_t timeout_ms);
  // True when the host closed the connection within `timeout_ms`.
  bool WaitClosed(uint32_t timeout_ms);
  void Close() { socket_.Close(); }

 private:
  platform::Socket socket_;
  Bytes pending_;
};

// A fresh directory under the system's temporary one, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);

}  // namespace solvane::server::testing

#endif  // SOLVANE_TESTS_SERVER_SERVER_FIXTURES_H_
