/*
 * Supplies the server tests with identifiers, hand-built heartbeat frames, a plain socket acting
 * as a card, and temporary log directories. A test builds a frame as bytes, sends it through the
 * socket, then reads frames back or waits for the host to close. Reading splits the stream at the
 * end byte 0x5A and keeps the remainder for the next call.
 */
#include "server_fixtures.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "solvane/platform/tick.h"

namespace solvane::server::testing {

Id16 IdOf(uint8_t seed) {
  Id16 id;
  // Bytes stay within 0x10 to 0x4F, so an identifier never contains zero or the frame marks 0xA5
  // and 0x5A.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x10 + (seed + i) % 0x40);
  return id;
}

Id16 NameOf(const std::string& text) {
  Id16 name = {};
  // Longer text is cut at the array's size, and a name that fills it has no terminating zero.
  std::copy_n(text.begin(), std::min(text.size(), name.size()), name.begin());
  return name;
}

Bytes HeartbeatFrame(const HeartbeatSpec& s) {
  // The payload starts at offset 32. The identifier ends at 84, giving 52 bytes; a name extends
  // that to 100, giving 68.
  const size_t payload = s.with_name ? 68 : 52;
  Bytes f(32 + payload + 1, 0);
  f[0] = 0xA5;
  f[1] = static_cast<uint8_t>(s.format_word);
  f[2] = static_cast<uint8_t>(s.format_word >> 8);
  f[7] = static_cast<uint8_t>(s.controller_type);
  f[8] = static_cast<uint8_t>(s.controller_type >> 8);
  f[15] = s.header_byte15;
  f[28] = 2;
  f[29] = 0x83;
  f[30] = static_cast<uint8_t>(payload);
  f[34] = static_cast<uint8_t>(s.kind);
  f[35] = static_cast<uint8_t>(s.kind >> 8);
  for (size_t v = 0; v < 3; ++v) {
    // Low byte first, with the three values filling offsets 56 to 67.
    for (size_t i = 0; i < 4; ++i) f[56 + 4 * v + i] = static_cast<uint8_t>(s.values[v] >> (8 * i));
  }
  std::copy(s.id.begin(), s.id.end(), f.begin() + 68);
  if (s.with_name) std::copy(s.name.begin(), s.name.end(), f.begin() + 84);
  f.back() = 0x5A;
  return f;
}

bool SocketCard::Connect(uint16_t port) {
  return socket_.Open(platform::Socket::Type::kTcp) == 0 &&
         socket_.Connect(platform::Ipv4::Loopback(), port, 3000) == 0;
}

bool SocketCard::Send(const Bytes& bytes) { return socket_.Send(bytes) == 0; }

Bytes SocketCard::ReadFrame(uint32_t timeout_ms) {
  const uint32_t began = platform::TickCount();
  for (;;) {
    auto end = std::find(pending_.begin(), pending_.end(), uint8_t{0x5A});
    if (end != pending_.end()) {
      Bytes frame(pending_.begin(), end + 1);
      pending_.erase(pending_.begin(), end + 1);
      return frame;
    }
    const uint32_t spent = platform::TickCount() - began;
    // Returning here also keeps the subtraction in the receive call below from going under zero.
    if (spent >= timeout_ms) return {};
    uint8_t chunk[4096];
    size_t got = 0;
    if (socket_.Receive(chunk, timeout_ms - spent, &got) != 0 || got == 0) return {};
    pending_.insert(pending_.end(), chunk, chunk + got);
  }
}

bool SocketCard::WaitClosed(uint32_t timeout_ms) {
  const uint32_t began = platform::TickCount();
  while (platform::TickCount() - began < timeout_ms) {
    uint8_t chunk[4096];
    size_t got = 0;
    // The short wait lets the deadline be rechecked; data that arrives meanwhile is discarded.
    const int error = socket_.Receive(chunk, 50, &got);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || got == 0) return true;
  }
  return false;
}

TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("solvane-server-" + std::to_string(random()) + std::to_string(platform::TickCount()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form doesn't throw on a failed removal, which matters in a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line ends as written; a file that can't be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace solvane::server::testing
