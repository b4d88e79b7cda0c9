/*
 * Keeps track of cards by what their heartbeats report. Beside the base table it holds an index
 * sorted by identifier and then acceptance order; the add and remove hooks and AcceptHeartbeat
 * keep the two in step under table_mu_. A timer on the listener's strand sweeps out closed or
 * silent sessions into the retired list, while Drop removes one without keeping it.
 */
#include "solvane/server/led_block_server.h"

#include <future>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "solvane/platform/tick.h"

namespace solvane::server {

namespace {

std::shared_ptr<CLedDevice> AsDevice(const std::shared_ptr<CBlockPeer>& peer) {
  // Every peer of this listener is made by its CreatePeer.
  return std::static_pointer_cast<CLedDevice>(peer);
}

}  // namespace

CLedBlockServer::CLedBlockServer(Options options)
    : CBlockServer(options.base),
      tick_(options.tick ? std::move(options.tick) : Tick(platform::TickCount)),
      sweep_ms_(options.sweep_ms),
      silence_limit_ms_(options.silence_limit_ms),
      log_(options.log_dir, std::move(options.log_clock)),
      watchdog_(loop()->context()) {}

// Stops while the watchdog and the index still exist; the base destructor's own Stop then finds
// nothing left to do.
CLedBlockServer::~CLedBlockServer() { Stop(); }

int CLedBlockServer::Start(uint16_t port) {
  const int error = CBlockServer::Start(port);
  if (error == 0) OnServerStrand([this] { ArmWatchdog(); });
  return error;
}

void CLedBlockServer::Stop() {
  // Without this check, a server that never started would wait the full five seconds for a handler
  // no thread runs.
  if (!started()) return;
  auto cancelled = std::make_shared<std::promise<void>>();
  std::future<void> done = cancelled->get_future();
  OnServerStrand([this, cancelled] {
    watchdog_.cancel();
    cancelled->set_value();
  });
  done.wait_for(std::chrono::seconds(5));
  // The watchdog has to be cancelled first, because this call ends the loop that runs its strand.
  CBlockServer::Stop();
  std::lock_guard lock(table_mu_);
  by_identifier_.clear();
}

void CLedBlockServer::ArmWatchdog() {
  watchdog_.expires_after(std::chrono::milliseconds(sweep_ms_));
  watchdog_.async_wait(asio::bind_executor(strand(), [this](const boost::system::error_code& e) {
    // A cancelled wait arrives with an error and is not armed again, which ends the cycle.
    // Otherwise the next interval starts only after the sweep is done, so sweeps never overlap.
    if (e) return;
    Sweep();
    ArmWatchdog();
  }));
}

std::shared_ptr<CBlockPeer> CLedBlockServer::CreatePeer(Tcp::socket socket, uint64_t accept_order) {
  return std::make_shared<CLedDevice>(loop(), std::move(socket), accept_order, this, Now());
}

void CLedBlockServer::OnAdded(const std::shared_ptr<CBlockPeer>& peer) {
  auto device = AsDevice(peer);
  // The acceptance order in the key keeps sessions apart while they share an identifier, as a
  // reconnected card's old and new sessions do.
  by_identifier_.emplace(IndexKey{device->facts.identifier, device->accept_order()}, device);
}

void CLedBlockServer::OnRemoved(const std::shared_ptr<CBlockPeer>& peer) {
  auto device = AsDevice(peer);
  by_identifier_.erase(IndexKey{device->facts.identifier, device->accept_order()});
}

std::shared_ptr<CLedDevice> CLedBlockServer::Lookup(const CardId& identifier) const {
  std::lock_guard lock(table_mu_);
  // Orders start at 1, so order 0 sorts ahead of every session with this identifier. Given (A,3)
  // and (A,7), the search begins at 3 and moves on to 7 if 3 is closed.
  auto first = by_identifier_.lower_bound(IndexKey{identifier, 0});
  if (first == by_identifier_.end() || first->first.first != identifier) return nullptr;
  // A card that reconnected has a dead session ahead of its new one until the watchdog's next
  // pass; the oldest open one is the card.
  for (auto it = first; it != by_identifier_.end() && it->first.first == identifier; ++it) {
    if (it->second->IsOpen()) return it->second;
  }
  // With no open session left, the oldest closed one is returned, so a non-null result does not
  // mean the card is connected.
  return first->second;
}

void CLedBlockServer::Drop(const std::shared_ptr<CLedDevice>& session) {
  {
    std::lock_guard lock(table_mu_);
    RemoveLocked(session->accept_order());
  }
  session->Close();
}

// Fills at most `capacity` listings in order of acceptance but returns the size of the whole
// table: with five sessions and room for two, it writes two and returns 5.
size_t CLedBlockServer::CardList(CardListing* listings, size_t capacity) const {
  const uint32_t now = Now();
  std::lock_guard lock(table_mu_);
  size_t i = 0;
  for (auto it = table_.begin(); it != table_.end() && i < capacity; ++it, ++i) {
    const auto& device = static_cast<const CLedDevice&>(*it->second);
    CardListing& l = listings[i];
    l.identifier = device.facts.identifier;
    l.name = device.facts.name;
    l.peer_address = device.peer_address();
    l.peer_port = device.peer_port();
    l.controller_type = device.controller_type();
    l.registered = device.facts.registered;
    l.last_heard_ms_ago = now - device.facts.last_heard;
    l.connected_since = device.connected_since();
  }
  return table_.size();
}

// Updates the session's facts under the lock and returns true only for the heartbeat that
// registers it. A field missing from the heartbeat leaves the earlier value in place.
bool CLedBlockServer::AcceptHeartbeat(CLedDevice& session, const Heartbeat& beat) {
  bool first = false;
  CardName name;
  {
    std::lock_guard lock(table_mu_);
    CardFacts& f = session.facts;
    f.last_heard = Now();
    if (beat.values) f.values = *beat.values;
    if (beat.identifier && *beat.identifier != f.identifier) {
      // The entry is taken out under the old identifier before that is overwritten, since the
      // index would otherwise keep a stale key. Session 7 thus moves from (A,7) to (B,7).
      auto entry = by_identifier_.extract(IndexKey{f.identifier, session.accept_order()});
      f.identifier = *beat.identifier;
      // A session no longer in the table (retired, dropped) stays out of the index.
      if (!entry.empty()) {
        entry.key() = IndexKey{f.identifier, session.accept_order()};
        by_identifier_.insert(std::move(entry));
      }
    }
    if (beat.name) f.name = *beat.name;
    if (!f.registered) {
      // Set before the flag shows, so a command for a registered card builds its frames with
      // the card's own model.
      session.set_controller_type(beat.controller_type);
      session.set_header_byte15(beat.header_byte15);
      f.registered = true;
      first = true;
    }
    // Copied under the lock so that the log can be written without holding it.
    name = f.name;
  }
  log_.CardEvent(name, "heart");
  return first;
}

void CLedBlockServer::Sweep() {
  struct Leaving {
    std::shared_ptr<CLedDevice> session;
    CardName name;
    bool was_open;
  };
  std::vector<Leaving> leaving;
  {
    std::lock_guard lock(table_mu_);
    // Read under the lock that AcceptHeartbeat also holds when it stamps last_heard, so a
    // heartbeat cannot slip in after this reading and make the difference wrap.
    const uint32_t now = Now();
    std::vector<uint64_t> orders;
    for (const auto& [order, peer] : table_) {
      const auto& device = static_cast<const CLedDevice&>(*peer);
      const bool open = device.IsOpen();
      // Unsigned difference: the tick's wrap-around after 49 days is harmless.
      if (open && now - device.facts.last_heard <= silence_limit_ms_) continue;
      orders.push_back(order);
      leaving.push_back({AsDevice(peer), device.facts.name, open});
    }
    // Retiring erases from table_, which would invalidate the iterator of the loop above, so the
    // orders are collected first. The pointers in `leaving` keep sessions alive even if the
    // retired list drops them at once.
    for (uint64_t order : orders) RetireLocked(order);
  }
  // Closing sockets and writing the log happen after the lock is gone, so lookups and card
  // lists never wait for them.
  for (Leaving& l : leaving) {
    log_.CardEvent(l.name, "leave");
    if (l.was_open) l.session->Close();
  }
}

}  // namespace solvane::server
