/*
 * Sends a datagram from one UDP socket per adapter and gathers the answers on those same sockets.
 * Send fills sockets_; then Receive picks a single framed answer, or CollectReplies gathers them
 * over a fixed window. Both run a thread per socket, shut the sockets down to wake threads still
 * waiting, join them and clear sockets_, so each round needs a new Send. The threads refer to
 * locals of the call and to sockets_, so neither may be destroyed or resized before the joins.
 */
#include "solvane/protocol/broadcast_peer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "solvane/platform/tick.h"
#include "solvane/platform/trace.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/sdk/last_error.h"

namespace solvane::protocol {

namespace {

constexpr size_t kDatagramSize = 65536;
constexpr uint32_t kCollectPollMs = 50;

// Two bytes are the minimum, so front and back exist and one byte cannot serve as both flags.
bool LooksLikeFrame(std::span<const uint8_t> datagram) {
  return datagram.size() >= 2 && datagram.front() == kStartFlag && datagram.back() == kEndFlag;
}

}  // namespace

CBroadcastPeer::CBroadcastPeer(platform::Ipv4 target, uint16_t port)
    : target_(target), port_(port), lister_(platform::ListAdapters) {}

CBroadcastPeer::~CBroadcastPeer() { CloseSockets(); }

void CBroadcastPeer::CloseSockets() {
  for (platform::Socket& s : sockets_) s.Shutdown();
  sockets_.clear();
}

int32_t CBroadcastPeer::Send(std::span<const uint8_t> datagram) {
  // Drops sockets left by an earlier Send whose answers were not collected.
  CloseSockets();
  std::vector<platform::Adapter> adapters;
  if (int error = lister_(&adapters); error != 0) {
    sdk::NoteCause("cannot list the network adapters: " + platform::ErrorText(error));
    return error;
  }
  for (const platform::Adapter& adapter : adapters) {
    // The limit counts opened sockets, so adapters skipped for lack of an address do not use up a
    // place.
    if (sockets_.size() == kMaxBroadcastSockets) break;
    // An adapter without an address yet would send from whatever address routing picks.
    if (adapter.address.IsAny()) continue;
    platform::Socket s;
    int error = s.Open(platform::Socket::Type::kUdp);
    if (error == 0) error = s.EnableBroadcast();
    // Port 0 lets the system choose a free port; cards that answer the sender's address and port
    // reach this same socket.
    if (error == 0) error = s.Bind(adapter.address, 0);
    if (error != 0) {
      sdk::NoteCause("cannot broadcast from " + platform::FormatIpv4(adapter.address) + ": " +
                     platform::ErrorText(error));
      // One adapter's failure abandons the whole round before anything is sent, and a following
      // Receive finds no sockets and returns false.
      CloseSockets();
      return error;
    }
    sockets_.push_back(std::move(s));
  }
  if (sockets_.empty()) sdk::NoteCause("no network adapter with an IPv4 address to broadcast from");
  for (platform::Socket& s : sockets_) (void)s.SendTo(datagram, target_, port_);
  return 0;
}

bool CBroadcastPeer::Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t timeout_ms) {
  const size_t n = sockets_.size();
  if (n == 0) return false;
  std::mutex mu;
  std::condition_variable ended;
  size_t ended_count = 0;                                       // guarded by mu
  std::vector<std::optional<std::vector<uint8_t>>> answers(n);  // guarded by mu
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    workers.emplace_back([&, i] {
      std::vector<uint8_t> datagram(kDatagramSize);
      size_t got = 0;
      const bool in = sockets_[i].ReceiveFrom(datagram, timeout_ms, &got, nullptr, nullptr) == 0 &&
                      LooksLikeFrame({datagram.data(), got});
      if (in) {
        datagram.resize(got);
        std::lock_guard lock(mu);
        answers[i] = std::move(datagram);
      }
      if (hold_) hold_(i);
      std::lock_guard lock(mu);
      // Counted after the answer is stored, so once the caller sees this worker as ended, its
      // answer is in place.
      ++ended_count;
      ended.notify_all();
    });
  }
  std::optional<std::vector<uint8_t>> answer;
  {
    std::unique_lock lock(mu);
    // The predicate also covers a worker that ended before this wait began, whose notification
    // nobody heard.
    ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ended_count > 0; });
    // Runs from the last index down: with answers at 0 and 2, the one at 2 is taken. Testing
    // before the decrement keeps the unsigned index from wrapping below 0.
    for (size_t i = n; i-- > 0;) {
      if (answers[i]) {
        answer = std::move(answers[i]);
        break;
      }
    }
  }
  // Wakes the remaining workers so the joins need not sit out their time-outs. Clearing comes last
  // because workers index sockets_.
  for (platform::Socket& s : sockets_) s.Shutdown();
  for (std::thread& t : workers) t.join();
  sockets_.clear();
  // An answer that does not fit is refused rather than cut short, and `*length` stays unset.
  if (!answer || answer->size() > buffer.size()) return false;
  std::copy(answer->begin(), answer->end(), buffer.begin());
  *length = static_cast<uint32_t>(answer->size());
  return true;
}

std::vector<BroadcastAnswer> CBroadcastPeer::CollectReplies(uint32_t window_ms,
                                                            uint32_t socket_timeout_ms) {
  const size_t n = sockets_.size();
  std::vector<std::vector<BroadcastAnswer>> per_socket(n);
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Each worker appends only to its own list and the lists are read after the joins, so no lock
    // is needed. per_socket has its full size beforehand, which keeps the references valid.
    workers.emplace_back([this, i, socket_timeout_ms, &list = per_socket[i]] {
      std::vector<uint8_t> datagram(kDatagramSize);
      for (;;) {
        size_t got = 0;
        platform::Ipv4 from;
        if (sockets_[i].ReceiveFrom(datagram, socket_timeout_ms, &got, &from, nullptr) != 0) break;
        // A shut-down socket reads as an empty datagram; no card sends one.
        if (got == 0) break;
        if (!LooksLikeFrame({datagram.data(), got}) || list.size() == kMaxAnswersPerAdapter) {
          continue;
        }
        list.push_back({{datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(got)},
                        platform::FormatIpv4(from)});
      }
    });
  }
  const uint32_t start = platform::TickCount();
  for (uint32_t elapsed = 0; elapsed < window_ms; elapsed = platform::TickCount() - start) {
    // The last sleep is shortened to fit the window: 120 ms is slept as about 50, 50 and 20.
    platform::SleepMillis(std::min(kCollectPollMs, window_ms - elapsed));
  }
  for (platform::Socket& s : sockets_) s.Shutdown();
  for (std::thread& t : workers) t.join();
  sockets_.clear();
  std::vector<BroadcastAnswer> all;
  for (auto& list : per_socket) {
    for (auto& answer : list) all.push_back(std::move(answer));
  }
  return all;
}

}  // namespace solvane::protocol
