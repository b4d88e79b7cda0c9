/*
 * Plays the host end of a card's connection. HostListener binds a loopback port, and its Accept
 * hands the new socket to a HostLink, which cuts the byte stream into frames. ReadSome is the one
 * place that receives; it queues whole frames in frames_, and Take picks from that queue by kind,
 * reading more while time is left. NextFrame, NextHeartbeat and Receive all go through Take, so a
 * frame that one of them passes over stays queued for the others.
 */
#include "tests/cardsim/host_side.h"

#include <algorithm>
#include <cerrno>
#include <random>

#include "solvane/platform/tick.h"
#include "solvane/protocol/frame_layout.h"

namespace solvane::cardsim::testing {

// A payload too short to hold all 16 bytes yields zeros, never a partial field.
std::array<uint8_t, 16> ReceivedFrame::Field16(size_t at) const {
  std::array<uint8_t, 16> field = {};
  const size_t from = protocol::short_frame::kPayload + at;
  if (raw.size() >= from + 16)
    std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(from), 16, field.begin());
  return field;
}

HostLink::HostLink(platform::Socket socket, const platform::Ipv4& peer)
    : socket_(std::move(socket)), peer_(peer) {}

bool HostLink::ReadSome(uint32_t timeout_ms) {
  if (closed_ || !socket_.IsOpen()) return false;
  uint8_t chunk[4096];
  size_t got = 0;
  const int error = socket_.Receive(chunk, timeout_ms, &got);
  if (error == platform::kTimedOut) return false;
  if (error != 0 || got == 0) {
    closed_ = true;
    return false;
  }
  ++reads_;
  pending_.insert(pending_.end(), chunk, chunk + got);
  // Must stay the same length as pending_, so every insert and erase is done on both and index i
  // means the same byte in each.
  pending_reads_.insert(pending_reads_.end(), got, reads_);
  for (;;) {
    // Bytes before a start flag belong to no frame and are dropped; with no start flag at all,
    // both buffers end up empty.
    const auto start = std::find(pending_.begin(), pending_.end(), protocol::kStartFlag);
    const auto skipped = start - pending_.begin();
    pending_.erase(pending_.begin(), start);
    pending_reads_.erase(pending_reads_.begin(), pending_reads_.begin() + skipped);
    const auto end = std::find(pending_.begin(), pending_.end(), protocol::kEndFlag);
    // An unfinished frame stays in pending_ for a later receive to complete. One receive can also
    // hold several frames, hence the loop.
    if (end == pending_.end()) break;
    const auto length = end - pending_.begin() + 1;
    ReceivedFrame frame;
    frame.wire.assign(pending_.begin(), end + 1);
    frame.first_read = pending_reads_.front();
    frame.last_read = pending_reads_[static_cast<size_t>(length - 1)];
    frame.tick = platform::TickCount();
    frame.raw.resize(frame.wire.size());
    uint32_t n = 0;
    frame.fault = UnpackFrame(frame.wire, frame.raw, &n);
    frame.raw.resize(n);
    pending_.erase(pending_.begin(), end + 1);
    pending_reads_.erase(pending_reads_.begin(), pending_reads_.begin() + length);
    frames_.push_back(std::move(frame));
  }
  return true;
}

bool HostLink::Take(Want want, uint32_t timeout_ms, ReceivedFrame* frame) {
  const uint32_t from = platform::TickCount();
  for (;;) {
    for (auto it = frames_.begin(); it != frames_.end(); ++it) {
      if (want == Want::kAny || (want == Want::kHeartbeat) == it->heartbeat()) {
        *frame = std::move(*it);
        frames_.erase(it);
        return true;
      }
    }
    // Unsigned subtraction keeps this right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // The queue is searched before this check, so frames already received are still handed out
    // after the time-out or the close.
    const uint32_t waited = platform::TickCount() - from;
    if (waited >= timeout_ms || closed_) return false;
    ReadSome(timeout_ms - waited);
  }
}

bool HostLink::NextFrame(uint32_t timeout_ms, ReceivedFrame* frame) {
  return Take(Want::kAny, timeout_ms, frame);
}

bool HostLink::NextHeartbeat(uint32_t timeout_ms, ReceivedFrame* frame) {
  return Take(Want::kHeartbeat, timeout_ms, frame);
}

bool HostLink::WaitForClose(uint32_t timeout_ms) {
  const uint32_t from = platform::TickCount();
  while (!closed_) {
    const uint32_t waited = platform::TickCount() - from;
    if (waited >= timeout_ms) return false;
    ReadSome(timeout_ms - waited);
  }
  return true;
}

bool HostLink::SendRequest(uint8_t group, uint8_t code, const Bytes& payload) {
  Bytes out(protocol::kFrameBufferSize);
  uint32_t n = 0;
  return PackFrame(group, code, payload, out, &n) && Send({out.data(), n}) == 0;
}

void HostLink::Close() {
  socket_.Shutdown();
  socket_.Close();
}

int32_t HostLink::Send(std::span<const uint8_t> bytes) {
  if (!IsOpen()) return -1;
  return socket_.Send(bytes);
}

bool HostLink::Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) {
  ReceivedFrame frame;
  // A frame too long for the buffer has already left the queue by then, so a second call does not
  // return it.
  if (!Take(Want::kReply, timeout_ms, &frame) || frame.wire.size() > buffer.size()) return false;
  std::copy(frame.wire.begin(), frame.wire.end(), buffer.begin());
  *length = static_cast<uint32_t>(frame.wire.size());
  return true;
}

HostListener::HostListener(uint16_t port) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> ports(20000, 32000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t candidate = port != 0 ? port : static_cast<uint16_t>(ports(random));
    int error = socket_.Open(platform::Socket::Type::kTcp);
    if (error == 0) error = socket_.EnableReuseAddress();
    if (error == 0) error = socket_.Bind(platform::Ipv4::Loopback(), candidate);
    if (error == 0) error = socket_.Listen(256);
    if (error == 0) {
      port_ = candidate;
      return;
    }
    // Leaves ok() false when the constructor gives up. Only a random port that is in use is tried
    // again, up to 50 attempts in all.
    socket_.Close();
    if (error != EADDRINUSE || port != 0) return;
  }
}

std::string HostListener::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::unique_ptr<HostLink> HostListener::Accept(uint32_t timeout_ms) {
  platform::Socket accepted;
  platform::Ipv4 peer;
  if (socket_.Accept(timeout_ms, &accepted, &peer, nullptr) != 0) return nullptr;
  return std::make_unique<HostLink>(std::move(accepted), peer);
}

}  // namespace solvane::cardsim::testing
