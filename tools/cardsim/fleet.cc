/*
 * Runs many client cards on one event-loop thread, each dialling the same host. A card waits in a
 * queue for a connect slot, then sends heartbeats and answers frames until the connection is lost
 * or a restart is acknowledged; after a pause it queues again. Card data belongs to the loop
 * thread, and the owner's thread reads only atomic counters. Asynchronous handlers capture the
 * card's generation and give up when it has changed, so every close must go through Close.
 */
#include "tools/cardsim/fleet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "solvane/platform/tick.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/dispatch.h"
#include "tools/cardsim/os_limits.h"

namespace solvane::cardsim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// One card of the fleet. Touched only on the loop thread.
struct FleetCard {
  // The usual round is queued, connecting, connected, away and back to queued. A connect that
  // fails goes straight to away.
  enum class Phase : uint8_t { kQueued, kConnecting, kConnected, kAway };

  FleetCard(asio::io_context& io, uint32_t card_number)
      : socket(io), timer(io), number(card_number) {}

  tcp::socket socket;
  // Times the connect while connecting, the heartbeats while connected, the pause while away.
  asio::steady_timer timer;
  uint32_t number;  // 1 to N
  // Bumped at every close: a handler of an older connection finds it changed and does nothing.
  uint32_t generation = 0;
  Phase phase = Phase::kQueued;
  // True while an async_write is in flight; later bytes then collect in `queued`.
  bool writing = false;
  bool restart_after_write = false;  // the restart acknowledgement is on its way out
  // Not reset by Close, so numbering carries on over reconnects and restarts. The same holds for
  // `state`; only the session starts afresh.
  uint16_t sequence = 1;
  Session session;
  std::unique_ptr<CardState> state;  // copied from the base at the first command
  Bytes pending;                     // part of a frame
  Bytes out;                         // the write in flight
  Bytes queued;                      // what waits for it
};

// Swapping with an empty buffer gives the memory back, where clear() may keep the capacity. That
// adds up over a large fleet of mostly idle cards.
void Release(Bytes& bytes) { Bytes().swap(bytes); }

}  // namespace

// The event loop and every card on it. Public members are called from Fleet on its thread;
// the rest runs on the loop thread.
class Fleet::Loop {
 public:
  Loop(const FleetConfig& config, const platform::Ipv4& host, uint16_t port)
      : config_(config),
        form_(config.base.heartbeat_form()),
        server_(asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{
                    host.bytes[0], host.bytes[1], host.bytes[2], host.bytes[3]}),
                port),
        server_text_(platform::FormatIpv4(host)) {
    if (config_.sources.empty()) config_.sources.push_back(platform::Ipv4::Loopback());
    cards_.reserve(config_.cards);
    for (size_t i = 0; i < config_.cards; ++i) {
      // Each card is allocated separately so its address stays fixed: the queue holds raw pointers
      // and handlers capture references.
      cards_.push_back(std::make_unique<FleetCard>(io_, static_cast<uint32_t>(i + 1)));
      waiting_.push_back(cards_.back().get());
    }
    if (!config_.base.record_file.empty()) record_.open(config_.base.record_file, std::ios::app);
  }

  void Start() {
    // Set before the thread starts, because every heartbeat time is computed from it on the loop
    // thread.
    epoch_ = Clock::now();
    asio::post(io_, [this] { PumpConnects(); });
    thread_ = std::thread([this] {
      try {
        io_.run();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cardsim: the fleet's loop stopped: %s\n", e.what());
      }
    });
  }

  void Stop() {
    // Cards may be touched only on the loop thread, so closing them is posted there and the join
    // waits for it. If the loop has already ended on an exception, the task never runs and the
    // join still returns.
    asio::post(io_, [this] {
      stopping_ = true;
      for (auto& card : cards_) Close(*card);
      waiting_.clear();
      io_.stop();
    });
    thread_.join();
  }

  std::atomic<size_t> connected{0};
  // Counts every connection ever made, while `connected` goes down again when one closes.
  std::atomic<size_t> connections{0};
  std::atomic<uint64_t> requests{0};

 private:
  // Fills the free connect slots from the front of the queue. It runs at the start, after a
  // connect attempt ends and when a card's pause is over, so a freed slot is soon taken.
  void PumpConnects() {
    while (!stopping_ && in_flight_ < config_.connects_in_flight && !waiting_.empty()) {
      FleetCard* card = waiting_.front();
      waiting_.pop_front();
      Connect(*card);
    }
  }

  const platform::Ipv4& SourceOf(const FleetCard& card) const {
    // Cards take the addresses in turn: with three sources, cards 1 and 4 both use the first.
    return config_.sources[(card.number - 1) % config_.sources.size()];
  }

  void Connect(FleetCard& card) {
    const platform::Ipv4& source = SourceOf(card);
    error_code error;
    card.socket.open(tcp::v4(), error);
    if (!error) {
      DeferPortChoice(card.socket.native_handle());
      // Port 0 leaves the choice of local port to the system; only the source address is fixed.
      card.socket.bind(
          tcp::endpoint(asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{
                            source.bytes[0], source.bytes[1], source.bytes[2], source.bytes[3]}),
                        0),
          error);
    }
    if (error) {
      Close(card);
      Away(card, config_.base.reconnect_ms);
      return;
    }
    // Counted only once open and bind have worked, so it pairs with the single decrement in the
    // connect handler. The failure path above never held a slot.
    ++in_flight_;
    card.phase = FleetCard::Phase::kConnecting;
    const uint32_t generation = card.generation;
    card.timer.expires_after(std::chrono::milliseconds(config_.connect_timeout_ms));
    card.timer.async_wait([&card, generation](const error_code& e) {
      // A connect that takes this long is given up; its handler sees the abort.
      if (e || generation != card.generation || card.phase != FleetCard::Phase::kConnecting) {
        return;
      }
      error_code ignored;
      // Closes the socket directly and leaves the generation alone. The connect handler then still
      // recognises its card, sees the error and sends it away.
      card.socket.close(ignored);
    });
    card.socket.async_connect(server_, [this, &card, generation](const error_code& e) {
      // Comes before the early return, so a stale attempt gives its slot back too.
      --in_flight_;
      if (stopping_ || generation != card.generation) return;
      card.timer.cancel();
      if (e) {
        Close(card);
        Away(card, config_.base.reconnect_ms);
      } else {
        Connected(card);
      }
      PumpConnects();
    });
  }

  void Connected(FleetCard& card) {
    card.phase = FleetCard::Phase::kConnected;
    ++connections;
    ++connected;
    error_code ignored;
    // A blocking read would hold up every card on the shared thread.
    card.socket.non_blocking(true, ignored);
    // The first heartbeat goes out at once; later ones follow the card's place in the schedule.
    SendHeartbeat(card);
    ScheduleHeartbeat(card);
    WaitForData(card);
  }

  // Card k beats at the epoch plus (k - 1)/N of the period, plus whole periods: the fleet's
  // heartbeats are spread over the period, and a late loop skips beats rather than bunching
  // them.
  void ScheduleHeartbeat(FleetCard& card) {
    // At least 1, since the period is a divisor below.
    const auto period = std::chrono::milliseconds(std::max<uint32_t>(1, config_.base.heartbeat_ms));
    // With a period of 30000 ms and 4 cards, the offsets are 0, 7500, 15000 and 22500 ms. The
    // product is taken in 64 bits because period times card number can exceed 32.
    const auto phase = std::chrono::milliseconds(uint64_t{config_.base.heartbeat_ms} *
                                                 (card.number - 1) / config_.cards);
    const Clock::time_point now = Clock::now();
    Clock::time_point next = epoch_ + phase;
    // Picks the first beat strictly after now. With an offset of 7500 ms and 40000 ms elapsed,
    // 32500 / 30000 is 1, so two periods are added and the next beat is at 67500.
    if (next <= now) next += ((now - next) / period + 1) * period;
    card.timer.expires_at(next);
    const uint32_t generation = card.generation;
    card.timer.async_wait([this, &card, generation](const error_code& e) {
      if (e || generation != card.generation || card.restart_after_write) return;
      SendHeartbeat(card);
      ScheduleHeartbeat(card);
    });
  }

  // Before its first command a card has no state, so its identity is worked out from the base and
  // its number. MakeState uses the same functions, so the host sees no change when the state
  // appears.
  void SendHeartbeat(FleetCard& card) {
    const uint16_t sequence = NextSequence(card.sequence);
    Write(card, card.state != nullptr
                    ? HeartbeatFrame(card.state->identifier, card.state->name,
                                     card.state->controller_type, form_, sequence)
                    : HeartbeatFrame(Identifier(config_.base.state.identifier, card.number),
                                     Name(card.number), config_.base.state.controller_type, form_,
                                     sequence));
  }

  void WaitForData(FleetCard& card) {
    const uint32_t generation = card.generation;
    // Waits for readiness without handing over a buffer, so an idle card holds no receive memory.
    card.socket.async_wait(tcp::socket::wait_read, [this, &card, generation](const error_code& e) {
      if (stopping_ || generation != card.generation) return;
      if (e) {
        Lost(card);
        return;
      }
      Read(card);
    });
  }

  // One read per readiness into the loop's buffer; a card keeps only the part of a frame
  // that is still arriving.
  void Read(FleetCard& card) {
    error_code error;
    const size_t got = card.socket.read_some(asio::buffer(buffer_), error);
    // Readiness can be reported with nothing to read; that is not a loss, so the card waits again.
    if (error == asio::error::would_block || error == asio::error::try_again) {
      WaitForData(card);
      return;
    }
    if (error || got == 0) {
      Lost(card);
      return;
    }
    card.pending.insert(card.pending.end(), buffer_.begin(),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(got));
    const uint32_t generation = card.generation;
    Bytes frame;
    // One read may hold several frames. Once a restart is acknowledged, the rest are left
    // unanswered.
    while (!card.restart_after_write && NextFrame(card.pending, &frame)) {
      Answer(card, frame);
      // Close has already released `pending` and the card may be waiting to reconnect, so nothing
      // more may be done for the old connection.
      if (generation != card.generation) return;  // closed while answering
    }
    if (card.pending.empty()) Release(card.pending);
    if (!card.restart_after_write) WaitForData(card);
  }

  void Answer(FleetCard& card, const Bytes& frame) {
    error_code error;
    const uint16_t local_port = card.socket.local_endpoint(error).port();
    Request request;
    // A frame that fails decoding gets no reply, is not counted and does not create the card's
    // state.
    if (!DecodeRequest(frame, Transport::kTcp, local_port, server_text_, &request)) return;
    ++requests;
    if (card.state == nullptr) card.state = MakeState(card);
    Behaviour behaviour;
    // Without scripts the behaviour keeps its defaults, so there is nothing in it to apply to the
    // write.
    const Reply reply = DecideReply(*card.state, nullptr, request, &card.session, &behaviour);
    // Logged before the reply kind is examined, so requests that get silence or a close are
    // recorded too.
    Record(*card.state, request);
    if (reply.kind == Reply::Kind::kClose) {
      Lost(card);
      return;
    }
    if (reply.kind == Reply::Kind::kSilent) return;
    Write(card,
          ReplyFrame(request, reply, card.state->controller_type, NextSequence(card.sequence)));
    // Setting the flag after Write is in time: the completion handler never runs inside the call
    // that starts the write, only later on this thread.
    if (IsRestart(request, reply)) {
      // Gone once the acknowledgement is out; nothing more is read or sent on this connection.
      card.restart_after_write = true;
      card.timer.cancel();
    }
  }

  std::unique_ptr<CardState> MakeState(const FleetCard& card) const {
    auto state = std::make_unique<CardState>(config_.base.state);
    state->tasks = nullptr;  // fleet cards take no relay tasks
    state->identifier = Identifier(config_.base.state.identifier, card.number);
    state->name = Name(card.number);
    // Keeps the key in step with the identifier just set; otherwise the card would report the base
    // card's value.
    state->keys["ControllerID"] = util::ToHex(state->identifier);
    state->address = SourceOf(card);
    return state;
  }

  void Record(const CardState& state, const Request& request) {
    if (!record_.is_open()) return;
    record_ << JsonLine(request, util::ToHex(state.identifier));
    // Flushed per request so that the log can be followed while the fleet runs.
    record_.flush();
  }

  // Keeps one write in flight per card, because overlapping async_write calls could mix their
  // bytes. `out` owns the bytes until completion; whatever queued up meanwhile goes out as one
  // following write.
  void Write(FleetCard& card, Bytes bytes) {
    if (card.writing) {
      card.queued.insert(card.queued.end(), bytes.begin(), bytes.end());
      return;
    }
    card.out = std::move(bytes);
    card.writing = true;
    const uint32_t generation = card.generation;
    asio::async_write(card.socket, asio::buffer(card.out),
                      [this, &card, generation](const error_code& e, size_t) {
                        if (stopping_ || generation != card.generation) return;
                        card.writing = false;
                        Release(card.out);
                        if (e) {
                          Lost(card);
                        } else if (!card.queued.empty()) {
                          Bytes next;
                          next.swap(card.queued);
                          Write(card, std::move(next));
                        } else if (card.restart_after_write) {
                          // Reached only when nothing is queued, so the acknowledgement and any
                          // bytes queued with it have been written before the connection closes.
                          Close(card);
                          Away(card, config_.base.restart_ms);
                        }
                      });
  }

  // The host closed the connection, or it failed: try again after the reconnect time.
  void Lost(FleetCard& card) {
    Close(card);
    Away(card, config_.base.reconnect_ms);
  }

  void Close(FleetCard& card) {
    // Changing the generation disarms all handlers of the old connection, including ones already
    // due that cancelling cannot stop. No timer is set here: callers follow with Away, except
    // Stop, which ends the loop.
    ++card.generation;
    if (card.phase == FleetCard::Phase::kConnected) --connected;
    error_code ignored;
    card.socket.close(ignored);
    card.timer.cancel();
    card.phase = FleetCard::Phase::kAway;
    card.writing = false;
    card.restart_after_write = false;
    card.session = Session{};
    Release(card.pending);
    Release(card.out);
    Release(card.queued);
  }

  void Away(FleetCard& card, uint32_t ms) {
    card.phase = FleetCard::Phase::kAway;
    card.timer.expires_after(std::chrono::milliseconds(ms));
    // Taken after Close has raised it, so Away must come second; in the other order the pause
    // would be cancelled and the card would never return.
    const uint32_t generation = card.generation;
    card.timer.async_wait([this, &card, generation](const error_code& e) {
      if (e || stopping_ || generation != card.generation) return;
      card.phase = FleetCard::Phase::kQueued;
      waiting_.push_back(&card);
      PumpConnects();
    });
  }

  // Declared first so that it outlives every socket and timer.
  asio::io_context io_;
  // Keeps run() from returning when no handler is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  FleetConfig config_;
  const HeartbeatForm form_;
  const tcp::endpoint server_;
  const std::string server_text_;  // the host's address, recorded with each request
  std::vector<std::unique_ptr<FleetCard>> cards_;
  std::deque<FleetCard*> waiting_;  // cards waiting for a connect slot
  size_t in_flight_ = 0;
  bool stopping_ = false;
  Clock::time_point epoch_;
  std::array<uint8_t, 65536> buffer_;  // every card reads into this, one at a time
  std::ofstream record_;
  std::thread thread_;
};

Fleet::Fleet(FleetConfig config) : config_(std::move(config)) {}

Fleet::~Fleet() { Stop(); }

int Fleet::Start() {
  // Starting a running fleet changes nothing and reports success. A bad server address or zero
  // cards gives EINVAL before any thread exists.
  if (loop_ != nullptr) return 0;
  platform::Ipv4 host;
  uint16_t port = 0;
  if (!ParseServerAddress(config_.base.server, &host, &port) || config_.cards == 0) return EINVAL;
  loop_ = std::make_unique<Loop>(config_, host, port);
  loop_->Start();
  return 0;
}

void Fleet::Stop() {
  // Makes a second Stop harmless, as when the destructor follows an explicit call. Afterwards the
  // counters read 0, since they live in the loop.
  if (loop_ == nullptr) return;
  loop_->Stop();
  loop_.reset();
}

size_t Fleet::connected() const { return loop_ != nullptr ? loop_->connected.load() : 0; }

size_t Fleet::connections() const { return loop_ != nullptr ? loop_->connections.load() : 0; }

uint64_t Fleet::requests() const { return loop_ != nullptr ? loop_->requests.load() : 0; }

bool Fleet::WaitForConnected(size_t count, uint32_t timeout_ms) const {
  const uint32_t from = platform::TickCount();
  while (connected() < count) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (platform::TickCount() - from >= timeout_ms) return false;
    platform::SleepMillis(5);
  }
  return true;
}

std::array<uint8_t, 16> Fleet::Identifier(const std::array<uint8_t, 16>& base, uint32_t number) {
  std::array<uint8_t, 16> id = base;
  // Replaces the last four bytes with the number, highest byte first: card 258 ends in 00 00 01
  // 02. Bases that differ only in those bytes give the same identifiers.
  for (int i = 0; i < 4; ++i) id[12 + i] = static_cast<uint8_t>(number >> (24 - 8 * i));
  return id;
}

std::array<uint8_t, 16> Fleet::Name(uint32_t number) {
  std::array<uint8_t, 16> name = {};
  char text[17];
  // Five digits is a minimum width: card 7 is "card-00007", and the unused tail of the array stays
  // zero.
  const int n = std::snprintf(text, sizeof text, "card-%05u", number);
  std::copy_n(text, std::min<int>(n, 16), name.begin());
  return name;
}

}  // namespace solvane::cardsim
