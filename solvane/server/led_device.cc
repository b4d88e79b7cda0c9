/*
 * Joins two threads on one card's connection. The loop feeds received bytes through the splitter;
 * a heartbeat goes to the listener, and another frame lands in a single reply slot. A command's
 * thread sends, then waits on that slot, so it must hold a Turn first.
 */
#include "solvane/server/led_device.h"

#include <algorithm>
#include <chrono>

#include "solvane/platform/process.h"
#include "solvane/server/led_block_server.h"

namespace solvane::server {

CLedDevice::CLedDevice(std::shared_ptr<EventLoop> loop, Tcp::socket socket, uint64_t accept_order,
                       CLedBlockServer* listener, uint32_t now_tick)
    : CBlockPeer(std::move(loop), std::move(socket)),
      accept_order_(accept_order),
      listener_(listener),
      connected_since_(platform::WallClockSeconds()) {
  // Silence is counted from acceptance; left at 0, a new session would seem silent since tick 0.
  facts.last_heard = now_tick;
}

int32_t CLedDevice::Send(std::span<const uint8_t> bytes) {
  {
    // Cleared before sending: the card may answer before SendAll returns, and clearing later would
    // erase that reply.
    std::lock_guard lock(mu_);
    reply_ready_ = false;
    reply_.clear();
  }
  return SendAll(bytes, kSendTimeoutMs);
}

bool CLedDevice::Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  // One deadline for the whole wait, however often the loop wakes it.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return reply_ready_ || !IsConnected(); });
  // A reply stored before the connection closed is still delivered. One too large for the buffer
  // fails and stays in the slot.
  if (!reply_ready_ || reply_.size() > buffer.size()) return false;
  std::copy(reply_.begin(), reply_.end(), buffer.begin());
  *length = static_cast<uint32_t>(reply_.size());
  // Taken: the slot's memory goes back, which matters for a large reply times ten thousand.
  reply_ready_ = false;
  std::vector<uint8_t>().swap(reply_);
  return true;
}

std::string CLedDevice::Describe() const {
  return "the card at " + platform::FormatIpv4(peer_address()) + ":" + std::to_string(peer_port());
}

CLedDevice::Turn CLedDevice::TakeTurn(std::chrono::milliseconds timeout) {
  std::unique_lock lock(turn_mu_);
  if (!turn_free_.wait_for(lock, timeout, [this] { return !turn_taken_; })) return Turn(nullptr);
  turn_taken_ = true;
  return Turn(this);
}

CLedDevice::Turn::~Turn() {
  if (owner_ == nullptr) return;
  // The Turn holds a plain pointer, so its holder must keep the session alive until this has run.
  std::lock_guard lock(owner_->turn_mu_);
  owner_->turn_taken_ = false;
  owner_->turn_free_.notify_one();
}

void CLedDevice::OnData(std::span<const uint8_t> bytes) {
  splitter_.Feed(bytes, [this](std::span<const uint8_t> frame) { HandleFrame(frame); });
}

void CLedDevice::HandleFrame(std::span<const uint8_t> frame) {
  // Heartbeats return before the slot is touched, so one that arrives mid-command is not taken for
  // the reply.
  if (std::optional<Heartbeat> beat = ReadHeartbeat(*this, frame)) {
    if (listener_->AcceptHeartbeat(*this, *beat)) OnRegistered();
    return;
  }
  std::lock_guard lock(mu_);
  reply_.assign(frame.begin(), frame.end());
  reply_ready_ = true;
  changed_.notify_all();
}

}  // namespace solvane::server
