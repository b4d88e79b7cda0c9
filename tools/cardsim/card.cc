/*
 * Plays a card over TCP, UDP and FTP: received bytes become frames, Decode turns a frame into a
 * request, Dispatch records it and decides the reply from the card's state, and ReplyFrame numbers
 * and wraps that reply. In listening mode AcceptLoop hands each host connection its own thread; in
 * server mode ServerLoop connects out and serves that one link. Start opens the listening and UDP
 * sockets and the storage before it starts a thread, and Stop shuts sockets to wake the threads,
 * joins them and only then closes and removes things. State, scripts, requests and the sequence
 * number share mu_; writes on the server link share link_mu_.
 */
#include "tools/cardsim/card.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "solvane/platform/tick.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/led_packet.h"
#include "solvane/sdk/settings.h"
#include "solvane/util/bytes.h"
#include "solvane/util/crc.h"
#include "solvane/util/digest.h"

namespace solvane::cardsim {

namespace {

using protocol::kEndFlag;
using protocol::kStartFlag;

// The longest a receive or accept blocks before its loop looks at stopping_ again.
constexpr uint32_t kPollMs = 100;
constexpr uint16_t kSearchPort = 6007;
constexpr uint16_t kSettingsPort = 5007;
// Short, so that Stop never waits long for an attempt to a host that does not answer.
constexpr uint32_t kServerConnectTimeoutMs = 1000;
// Uploads arrive one file at a time; two threads keep the digests up with them.
constexpr unsigned kArrivalDigestThreads = 2;

}  // namespace

// The bytes widen to int for to_string, so 7 and 1 come out as digits and not as characters.
std::string CommandName(uint8_t group, uint8_t code) {
  return std::to_string(group) + "/" + std::to_string(code);
}

// The task runner reaches the card through two callbacks only: one changes the state under mu_,
// the other cuts the server connection. config_ is declared before state_ and tasks_, so both can
// be built from it.
Card::Card(CardConfig config)
    : config_(std::move(config)),
      state_(config_.state),
      tasks_(config_.address,
             {[this](const auto& change) { Mutate(change); }, [this] { DropServerConnection(); }}) {
  state_.tasks = &tasks_;
  // An address given in the configured state wins; otherwise the card states the one it runs on.
  // Text that does not parse is passed over here and makes Start return EINVAL.
  if (state_.address.IsAny()) {
    if (auto a = platform::ParseIpv4(config_.address)) state_.address = *a;
  }
  // A card in server mode says so when asked, as a card switched there would; keys the
  // configuration gives explicitly stay.
  platform::Ipv4 host;
  uint16_t port = 0;
  if (!config_.server.empty() && ParseServerAddress(config_.server, &host, &port)) {
    state_.keys.emplace("Client_mode", int32_t{1});
    state_.keys.emplace("ServerIPAddress", platform::FormatIpv4(host));
    state_.keys.emplace("ServerPort", int32_t{port});
  }
}

Card::~Card() { Stop(); }

// Threads start only once all sockets and the storage are ready, so a failure has no thread to
// undo. A second call on a running card returns 0 and changes nothing.
int Card::Start() {
  if (started_) return 0;
  const std::optional<platform::Ipv4> address = platform::ParseIpv4(config_.address);
  if (!address) return EINVAL;
  const bool server_mode = !config_.server.empty();
  if (server_mode && !ParseServerAddress(config_.server, &server_host_, &server_port_)) {
    return EINVAL;
  }
  // Each step below runs only while this is still 0, so the first failure is the one returned.
  int error = 0;
  if (!server_mode) {
    error = listener_.Open(platform::Socket::Type::kTcp);
    if (error == 0) error = listener_.EnableReuseAddress();
    if (error == 0) error = listener_.Bind(*address, config_.command_port);
    if (error == 0) error = listener_.Listen(16);
  }
  const platform::Ipv4 udp_address = config_.udp_on_wildcard ? platform::Ipv4::Any() : *address;
  for (auto [socket, port] :
       {std::pair{&udp_search_, kSearchPort}, {&udp_settings_, kSettingsPort}}) {
    if (error != 0 || !config_.udp) break;
    error = socket->Open(platform::Socket::Type::kUdp);
    if (error == 0) error = socket->EnableReuseAddress();
    if (error == 0) error = socket->Bind(udp_address, port);
  }
  if (error == 0 && config_.udp && config_.udp_on_wildcard) {
    error = udp_reply_.Open(platform::Socket::Type::kUdp);
    // Port 0 lets the system pick a free port: answers then carry the card's own address but not
    // the port the host asked on.
    if (error == 0) error = udp_reply_.Bind(*address, 0);
  }
  if (error == 0 && config_.ftp) error = StartFtp();
  // Relay tasks need storages even without the FTP service. room_file_ stays empty on this path,
  // so PublishRoomLocked has nothing to write.
  if (error == 0 && !config_.ftp && server_mode) {
    std::filesystem::path root;
    error = MakeStorage(&root);
    std::lock_guard lock(mu_);
    state_.ftp_root = root.string();
    state_.status_file = config_.status_file;
    state_.screen_file = config_.screen_file;
  }
  if (error != 0) {
    // Also ends the storage watch and removes the temporary directory, if MakeStorage got as far
    // as making them.
    StopFtp();
    listener_.Close();
    udp_search_.Close();
    udp_settings_.Close();
    udp_reply_.Close();
    return error;
  }
  // Still true after an earlier Stop. It must be cleared before the threads start, as their loops
  // end as soon as they read it set.
  stopping_ = false;
  started_ = true;
  tasks_.Open();
  if (server_mode) {
    server_thread_ = std::thread([this] { ServerLoop(); });
  } else {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  if (config_.udp) {
    udp_threads_.emplace_back([this] { UdpLoop(&udp_search_, kSearchPort); });
    udp_threads_.emplace_back([this] { UdpLoop(&udp_settings_, kSettingsPort); });
  }
  return 0;
}

// The order matters: set the flag, shut the sockets to wake blocked threads, join the threads, and
// close the sockets last, when no thread can still be using them.
void Card::Stop() {
  if (!started_) return;
  stopping_ = true;
  {
    // SitOutRestart reopens the listener under this lock and tests stopping_ first. So either it
    // sees the flag and opens nothing, or the listener it opened is shut here.
    std::lock_guard lock(listener_mu_);
    listener_.Shutdown();
  }
  {
    // ServerLoop installs a new link under the same lock after testing stopping_, so a connection
    // made at this moment is either dropped there or shut here.
    std::lock_guard lock(link_mu_);
    link_.Shutdown();
  }
  udp_search_.Shutdown();
  udp_settings_.Shutdown();
  if (accept_thread_.joinable()) accept_thread_.join();
  if (server_thread_.joinable()) server_thread_.join();
  for (std::thread& t : udp_threads_) t.join();
  udp_threads_.clear();
  {
    // Held only for the shutdowns. A connection thread takes this lock on its way out, so joining
    // it with the lock held would deadlock.
    std::lock_guard lock(connections_mu_);
    for (auto& c : connections_) c->socket.Shutdown();
  }
  // The accept thread is gone, so nothing adds to the list any more.
  for (auto& c : connections_) c->thread.join();
  connections_.clear();
  listener_.Close();
  udp_search_.Close();
  udp_settings_.Close();
  udp_reply_.Close();
  // No connection is left to notify a task; the downloads end before their storage goes.
  tasks_.Close();
  StopFtp();
  started_ = false;
}

// Sets `root` to the configured folder, or to a "root" folder inside a fresh temporary directory,
// whose top level is then free for logs. ftp_dir_ is set only in the second case, which is how
// StopFtp knows what it may delete.
int Card::MakeStorage(std::filesystem::path* root) {
  *root = config_.ftp_root;
  if (root->empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardsim-ftp-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in `pattern`, so the string holds the real
    // path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return errno;
    ftp_dir_ = pattern;
    *root = ftp_dir_ / "root";
  }
  if (!MakeStorageTree(*root)) return EIO;
  // Without a watch the card still checks every file, only all of them in the play sequence.
  const bool watched = arrivals_.Start(*root, kArrivalDigestThreads);
  std::lock_guard lock(mu_);
  state_.arrivals = watched ? &arrivals_ : nullptr;
  return 0;
}

int Card::StartFtp() {
  std::filesystem::path root;
  if (int error = MakeStorage(&root); error != 0) return error;
  const sdk::Settings settings = sdk::CurrentSettings();
  FtpServiceOptions o;
  o.address = config_.address;
  o.port = config_.ftp_port;
  o.root = root;
  o.user = config_.ftp_user.empty() ? settings.ftp_user : config_.ftp_user;
  o.password = config_.ftp_password.empty() ? settings.ftp_password : config_.ftp_password;
  o.read_limit = config_.ftp_read_limit;
  o.drop_after = config_.ftp_drop_after;
  o.drops = config_.ftp_drops;
  // The logs sit beside the root and not in it, which keeps them out of the tree the service hands
  // to clients. The card's address in each name keeps cards with a common parent folder apart.
  const std::filesystem::path logs = ftp_dir_.empty() ? root.parent_path() : ftp_dir_;
  o.command_log = logs / ("cardsim-ftp-" + config_.address + ".commands");
  o.server_log = logs / ("cardsim-ftp-" + config_.address + ".log");
  o.room_file = logs / ("cardsim-ftp-" + config_.address + ".room");
  std::error_code ignored;
  // With a configured root the log outlives the card, and FtpCommands would otherwise return lines
  // of an earlier run.
  std::filesystem::remove(o.command_log, ignored);
  ftp_command_log_ = o.command_log;
  {
    std::lock_guard lock(mu_);
    room_file_ = o.room_file;
    state_.ftp_root = root.string();
    state_.status_file = config_.status_file;
    state_.screen_file = config_.screen_file;
    // Forgets what an earlier run published, so that the comparison in PublishRoomLocked cannot
    // skip the first write. The room file is written before the service starts.
    room_text_.clear();
    PublishRoomLocked();
  }
  std::lock_guard lock(ftp_mu_);
  ftp_options_ = o;
  const int error = ftp_.Start(o);
  // The readiness probe's lines are no client's.
  std::filesystem::remove(o.command_log, ignored);
  return error;
}

// Reuses the options StartFtp kept and replaces only the four fault fields, so calling it with
// default faults ends the faults set before. The storages and the command log are left alone.
int Card::RestartFtp(const FtpFaults& faults) {
  std::lock_guard lock(ftp_mu_);
  if (!ftp_.running()) return ENOTCONN;
  ftp_.Stop();
  ftp_options_.drop_after = faults.drop_after;
  ftp_options_.drops = faults.drops;
  ftp_options_.reply_delay_ms = faults.reply_delay_ms;
  ftp_options_.delayed_replies = faults.delayed_replies;
  return ftp_.Start(ftp_options_);
}

// Runs after each Mutate and Dispatch, so it writes only when the text, one line of name and free
// bytes per storage, differs from the last one written. That text is remembered only after a
// successful write, so a failed one is tried again on the next call.
void Card::PublishRoomLocked() {
  if (room_file_.empty()) return;
  std::vector<std::pair<std::string, uint64_t>> room;
  std::string text;
  for (const Storage& s : state_.storages) {
    room.emplace_back(s.name, s.free_bytes);
    text += s.name + " " + std::to_string(s.free_bytes) + "\n";
  }
  if (text == room_text_) return;
  if (WriteRoomFile(room_file_, room)) room_text_ = text;
}

// The service and the watch end before the tree is deleted under them. A root given in the
// configuration is never deleted, because ftp_dir_ is then empty.
void Card::StopFtp() {
  std::lock_guard lock(ftp_mu_);
  ftp_.Stop();
  arrivals_.Stop();
  if (!ftp_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ftp_dir_, ignored);
    ftp_dir_.clear();
  }
}

// Reads the log file anew on each call; a file that cannot be opened gives an empty list.
std::vector<std::string> Card::FtpCommands() const {
  std::vector<std::string> lines;
  std::ifstream in(ftp_command_log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Card::ftp_root() const {
  std::lock_guard lock(mu_);
  return state_.ftp_root;
}

std::string Card::PlayStatus() const {
  std::lock_guard lock(mu_);
  return state_.play_status;
}

void Card::SetKey(const std::string& name, KeyValue value) {
  std::lock_guard lock(mu_);
  state_.keys[name] = std::move(value);
}

void Card::Script(uint8_t group, uint8_t code, Behaviour behaviour) {
  std::lock_guard lock(mu_);
  // The group fills the high byte, so two commands never share a key: 7/1 is 7 * 256 + 1 = 1793. A
  // later script for the same command replaces the earlier one.
  scripts_[static_cast<uint16_t>(group << 8 | code)] = std::move(behaviour);
}

void Card::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

// `change` runs with mu_ held, and the mutex is not recursive: it must work on the state it is
// given and not call members such as State or SetKey, which would deadlock.
void Card::Mutate(const std::function<void(CardState&)>& change) {
  std::lock_guard lock(mu_);
  change(state_);
  PublishRoomLocked();
}

// A copy taken under the lock, though its `tasks` and `arrivals` pointers still lead to the card's
// live objects and are good only as long as the card is.
CardState Card::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::vector<Request> Card::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> Card::Commands() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const Request& r : requests_) names.push_back(CommandName(r.group, r.code));
  return names;
}

void Card::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// Counts what requests_ holds now, so after ClearRequests the count starts from zero again.
bool Card::WaitForRequests(size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(mu_);
  return recorded_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return requests_.size() >= count; });
}

size_t Card::open_connections() const {
  std::lock_guard lock(connections_mu_);
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const auto& c) { return !c->done; }));
}

// Moves finished connections out under the lock and joins them after releasing it. A thread must
// be joined before its Connection is destroyed, as destroying a joinable std::thread ends the
// program.
void Card::ReapConnections() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(connections_mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

bool Card::restarting() const { return restart_pending_; }

// Runs on the thread of the connection that asked for the restart, so it only shuts sockets down.
// Closing the listener is left to the accept thread, and the other connections' threads see their
// sockets end and finish by themselves.
void Card::BeginRestart(const Connection* keep) {
  restart_started_ = platform::TickCount();
  {
    // No longer listening: connects are refused at once, as by a card that is booting.
    std::lock_guard lock(listener_mu_);
    listener_.Shutdown();
  }
  listener_down_ = true;
  std::lock_guard lock(connections_mu_);
  for (auto& c : connections_) {
    if (c.get() != keep) c->socket.Shutdown();
  }
}

void Card::SitOutRestart() {
  {
    std::lock_guard lock(listener_mu_);
    listener_.Close();
  }
  // Sleeps in short steps so that Stop is not held up for the whole restart time.
  while (!stopping_ && platform::TickCount() - restart_started_ < config_.restart_ms) {
    platform::SleepMillis(10);
  }
  std::lock_guard lock(listener_mu_);
  if (stopping_) return;
  // Start has already refused an address that does not parse, and config_ is const, so there is a
  // value to dereference.
  const platform::Ipv4 address = *platform::ParseIpv4(config_.address);
  int error = listener_.Open(platform::Socket::Type::kTcp);
  if (error == 0) error = listener_.EnableReuseAddress();
  if (error == 0) error = listener_.Bind(address, config_.command_port);
  if (error == 0) error = listener_.Listen(16);
  if (error != 0)
    std::fprintf(stderr, "cardsim: cannot listen again after the restart: %d\n", error);
  listener_down_ = false;
  restart_pending_ = false;
}

void Card::AcceptLoop() {
  while (!stopping_) {
    ReapConnections();
    if (listener_down_) SitOutRestart();
    platform::Socket accepted;
    platform::Ipv4 peer;
    // A timeout and a listener shut for a restart both end up here; the next pass tests stopping_
    // and listener_down_ and acts on them.
    if (listener_.Accept(kPollMs, &accepted, &peer, nullptr) != 0) continue;
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(accepted);
    connection->from = platform::FormatIpv4(peer);
    Connection* raw = connection.get();
    // Held until the thread is stored in the connection. ConnectionLoop needs this lock before it
    // sets `done`, so even a connection that ends at once cannot be reaped before `thread` is
    // assigned.
    std::lock_guard lock(connections_mu_);
    if (stopping_) break;
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([this, raw] { ConnectionLoop(raw); });
  }
}

// TCP keeps no frame boundaries, so bytes gather in `pending` until NextFrame finds a whole frame;
// one receive may bring part of a frame or several. The session lives as long as the connection.
void Card::ConnectionLoop(Connection* connection) {
  platform::Socket& socket = connection->socket;
  Session session;
  Bytes pending;
  Bytes chunk(65536);
  Bytes frame;
  bool open = true;
  while (open && !stopping_) {
    size_t got = 0;
    const int error = socket.Receive(chunk, kPollMs, &got);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || got == 0) break;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    while (open && NextFrame(pending, &frame)) {
      // A restart counts as not staying open, so the connection kept for the acknowledgement ends
      // once that is sent.
      open = Answer(socket, frame, config_.command_port, connection->from, session, connection) ==
             Next::kStayOpen;
    }
  }
  std::lock_guard lock(connections_mu_);
  // The peer sees the end now, while the socket object lives on until the connection is reaped.
  socket.Shutdown();
  connection->done = true;
}

// A frame that does not decode and a silent reply both leave the connection open with nothing
// written; a close reply ends it, also with nothing written. Otherwise scripted prefix, reply and
// stray bytes go out as one stream, cut into the scripted number of parts.
Card::Next Card::Answer(platform::Socket& socket, const Bytes& frame, uint16_t port,
                        const std::string& from, Session& session, const Connection* direct) {
  Request request;
  if (!Decode(frame, Transport::kTcp, port, from, &request)) return Next::kStayOpen;
  Behaviour behaviour;
  const Reply reply = Dispatch(request, &session, &behaviour);
  if (reply.kind == Reply::Kind::kClose) return Next::kClose;
  if (reply.kind == Reply::Kind::kSilent) return Next::kStayOpen;
  const bool restart = IsRestart(request, reply);
  if (restart) {
    restart_started_ = platform::TickCount();
    restart_pending_ = true;
    // Down before the acknowledgement leaves, so nobody who hears it reaches the old card.
    if (direct != nullptr) BeginRestart(direct);
  }
  // Writes on the server connection take the link's lock, so that no heartbeat cuts in.
  std::unique_lock<std::mutex> link_lock;
  HeartbeatScript::Joined joined = HeartbeatScript::Joined::kNo;
  if (direct == nullptr) {
    // Heartbeat and ReplyFrame take mu_ while this is held, so the order is link_mu_ before mu_;
    // taking them the other way round could deadlock. It stays held through the delays between
    // parts.
    link_lock = std::unique_lock(link_mu_);
    joined = heartbeat_script_.joined;
    // Taken once: the reply after this one goes out without an extra heartbeat.
    heartbeat_script_.joined = HeartbeatScript::Joined::kNo;
    if (joined != HeartbeatScript::Joined::kNo) ++heartbeats_sent_;
  }
  // Built in the order they go out, so that their sequence numbers rise along the stream.
  Bytes bytes;
  if (joined == HeartbeatScript::Joined::kBeforeNextReply) bytes = Heartbeat();
  const Bytes reply_frame = ReplyFrame(request, reply);
  // For a reply frame of 20 bytes, a scripted 0 becomes 1 and 50 becomes 20. The count then
  // applies to the whole stream, prefix and stray bytes included.
  const uint32_t segments =
      std::clamp<uint32_t>(behaviour.segments, 1, static_cast<uint32_t>(reply_frame.size()));
  Bytes after;
  if (joined == HeartbeatScript::Joined::kAfterNextReply) after = Heartbeat();
  bytes.insert(bytes.end(), behaviour.prefix.begin(), behaviour.prefix.end());
  bytes.insert(bytes.end(), reply_frame.begin(), reply_frame.end());
  bytes.insert(bytes.end(), behaviour.stray.begin(), behaviour.stray.end());
  bytes.insert(bytes.end(), after.begin(), after.end());
  bool open = true;
  bool first = true;
  for (std::span<const uint8_t> part : Segments(bytes, segments)) {
    if (!first) platform::SleepMillis(behaviour.segment_delay_ms);
    first = false;
    open = socket.Send(part) == 0;
    if (!open) break;
  }
  // Returned even when the send failed, since the restart was already marked before the write.
  if (restart) return Next::kRestart;
  return open && !behaviour.close_after_reply ? Next::kStayOpen : Next::kClose;
}

// One datagram is one frame, with nothing carried over to the next. The buffer is larger than an
// IPv4 datagram can be, so none is cut short.
void Card::UdpLoop(platform::Socket* socket, uint16_t port) {
  Bytes datagram(65536);
  while (!stopping_) {
    size_t got = 0;
    platform::Ipv4 from;
    uint16_t from_port = 0;
    const int error = socket->ReceiveFrom(datagram, kPollMs, &got, &from, &from_port);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || stopping_) break;
    // The length test comes first: with 0 bytes `got - 1` would wrap round, and a single byte must
    // not pass as both start and end.
    if (got < 2 || datagram[0] != kStartFlag || datagram[got - 1] != kEndFlag) {
      ++bad_frames_;
      continue;
    }
    Request request;
    if (!Decode({datagram.data(), got}, Transport::kUdp, port, platform::FormatIpv4(from),
                &request)) {
      continue;
    }
    Behaviour behaviour;
    const Reply reply = Dispatch(request, nullptr, &behaviour);
    // There is no connection to close, so a close reply is treated as silence. Scripted parts and
    // delays do not apply either: the answer is a single datagram.
    if (reply.kind == Reply::Kind::kSilent || reply.kind == Reply::Kind::kClose) continue;
    Bytes bytes = ReplyFrame(request, reply);
    bytes.insert(bytes.begin(), behaviour.prefix.begin(), behaviour.prefix.end());
    bytes.insert(bytes.end(), behaviour.stray.begin(), behaviour.stray.end());
    // Unicast, to the sender, and from the card's own address even when it listens on the
    // wildcard one (where the kernel would pick the link's first address).
    platform::Socket* out = udp_reply_.IsOpen() ? &udp_reply_ : socket;
    (void)out->SendTo(bytes, from, from_port);
  }
}

bool Card::Decode(std::span<const uint8_t> frame, Transport transport, uint16_t port,
                  const std::string& from, Request* request) {
  if (DecodeRequest(frame, transport, port, from, request)) return true;
  ++bad_frames_;
  return false;
}

// Has its own mutex, so that file writing does not hold up the card's state. The stream is
// destroyed, and so flushed, before the lock is released, which keeps lines from mixing.
void Card::Record(const Request& request) {
  if (config_.record_file.empty()) return;
  std::lock_guard lock(record_file_mu_);
  std::ofstream out(config_.record_file, std::ios::app);
  out << JsonLine(request);
}

// Recording and deciding happen under one lock, so requests_ lists requests in the order they
// acted on the state. Record runs after it, so lines from parallel connections may reach the file
// in another order.
Reply Card::Dispatch(const Request& request, Session* session, Behaviour* behaviour) {
  Reply reply;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    // Waiters need mu_ to go on, so by the time WaitForRequests returns, the reply is decided and
    // its changes to the state are in place.
    recorded_.notify_all();
    reply = DecideReply(state_, &scripts_, request, session, behaviour);
    PublishRoomLocked();
  }
  Record(request);
  return reply;
}

// Replies and heartbeats draw on the same sequence counter under mu_; the frame itself is built
// after the lock is released.
Bytes Card::ReplyFrame(const Request& request, const Reply& reply) {
  uint16_t type;
  uint16_t sequence;
  {
    std::lock_guard lock(mu_);
    type = state_.controller_type;
    sequence = NextSequence(sequence_);
  }
  return cardsim::ReplyFrame(request, reply, type, sequence);
}

// The outputs are written only on success. Allowing five digits at most keeps stoul from throwing:
// "70000" gets through that check and fails the range test, while "00080" gives port 80.
bool ParseServerAddress(const std::string& text, platform::Ipv4* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::optional<platform::Ipv4> address = platform::ParseIpv4(text.substr(0, colon));
  const std::string digits = text.substr(colon + 1);
  if (!address || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long number = std::stoul(digits);
  if (number == 0 || number > 65535) return false;
  *host = *address;
  *port = static_cast<uint16_t>(number);
  return true;
}

size_t Card::server_connections() const {
  std::lock_guard lock(link_mu_);
  return server_connections_;
}

bool Card::server_connected() const {
  std::lock_guard lock(link_mu_);
  return link_open_;
}

// The count only grows, so a connection that opened and closed again before the wait began is
// still counted.
bool Card::WaitForServerConnections(size_t count, uint32_t timeout_ms) const {
  std::unique_lock lock(link_mu_);
  return link_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return server_connections_ >= count; });
}

bool Card::SendHeartbeatNow() {
  std::lock_guard lock(link_mu_);
  return link_open_ && SendHeartbeatLocked();
}

void Card::SetHeartbeats(bool on) { heartbeats_on_ = on; }

void Card::GoSilent(bool on) { silent_ = on; }

void Card::DropServerConnection() {
  std::lock_guard lock(link_mu_);
  // The server thread sees the connection end, closes it and connects again.
  if (link_open_) link_.Shutdown();
}

void Card::ScriptTasks(TaskScript script) { tasks_.SetScript(script); }

std::vector<RelayTask> Card::RelayTasks() const { return tasks_.Tasks(); }

bool Card::WaitForRelayTask(uint32_t id, RelayTask::State state, uint32_t timeout_ms) const {
  return tasks_.WaitFor(id, state, timeout_ms);
}

void Card::ScriptHeartbeat(HeartbeatScript script) {
  std::lock_guard lock(link_mu_);
  heartbeat_script_ = script;
}

Bytes Card::Heartbeat() {
  std::lock_guard lock(mu_);
  return HeartbeatFrame(state_.identifier, state_.name, state_.controller_type,
                        config_.heartbeat_form(), NextSequence(sequence_));
}

bool Card::SendHeartbeatLocked() {
  const Bytes beat = Heartbeat();
  const uint32_t segments = heartbeat_script_.segments;
  const uint32_t delay_ms = heartbeat_script_.segment_delay_ms;
  // The scripted split is used up before the first write, so it does not carry over to a later
  // heartbeat even if this one fails.
  heartbeat_script_.segments = 1;
  heartbeat_script_.segment_delay_ms = 0;
  ++heartbeats_sent_;
  bool first = true;
  for (std::span<const uint8_t> part : Segments(beat, segments)) {
    if (!first) platform::SleepMillis(delay_ms);
    first = false;
    if (link_.Send(part) != 0) return false;
  }
  return true;
}

void Card::Pause(uint32_t ms) const {
  const uint32_t from = platform::TickCount();
  // The unsigned difference stays right when the tick count wraps: from 4294967290 to 10 is 16 ms.
  // A pause of 25 ms sleeps about 10, 10 and 5.
  for (uint32_t waited = 0; !stopping_ && waited < ms; waited = platform::TickCount() - from) {
    platform::SleepMillis(std::min<uint32_t>(10, ms - waited));
  }
}

void Card::ServerLoop() {
  const std::string host = platform::FormatIpv4(server_host_);
  const platform::Ipv4 own = *platform::ParseIpv4(config_.address);
  while (!stopping_) {
    // From the card's own address, as the host would see a card on its network.
    platform::Socket socket;
    int error = socket.Open(platform::Socket::Type::kTcp);
    if (error == 0) error = socket.Bind(own, 0);
    if (error == 0) error = socket.Connect(server_host_, server_port_, kServerConnectTimeoutMs);
    uint16_t local_port = 0;
    // Requests on this link are recorded with the local port the system chose, as there is no
    // command port in this mode.
    if (error == 0) error = socket.LocalAddress(nullptr, &local_port);
    if (error != 0) {
      Pause(config_.reconnect_ms);
      continue;
    }
    {
      std::lock_guard lock(link_mu_);
      if (stopping_) break;
      link_ = std::move(socket);
      link_open_ = true;
      ++server_connections_;
      // Sent under the same lock that makes the link visible, so it is the first thing on the new
      // connection, ahead of what SendHeartbeatNow could send.
      if (heartbeats_on_ && !silent_) SendHeartbeatLocked();
    }
    link_changed_.notify_all();
    const Next next = ServeLink(host, local_port);
    {
      std::lock_guard lock(link_mu_);
      link_.Shutdown();
      link_.Close();
      link_open_ = false;
    }
    link_changed_.notify_all();
    if (next == Next::kRestart) {
      const uint32_t since = platform::TickCount() - restart_started_;
      // The time away counts from the acknowledgement: with restart_ms 1000 and 300 ms gone, 700
      // remain. The test keeps the subtraction from wrapping when more has passed.
      Pause(since < config_.restart_ms ? config_.restart_ms - since : 0);
      restart_pending_ = false;
    } else {
      Pause(config_.reconnect_ms);
    }
  }
}

// One loop both beats and reads: each pass sends a heartbeat if one is due, and otherwise waits
// for bytes no longer than until the next one.
Card::Next Card::ServeLink(const std::string& from, uint16_t local_port) {
  Session session;  // each connection logs in anew
  Bytes pending;
  Bytes chunk(65536);
  Bytes frame;
  // With a period of 0 a heartbeat would be due on each pass and the loop would never come to
  // read.
  const uint32_t period = std::max<uint32_t>(config_.heartbeat_ms, 1);
  uint32_t last_beat = platform::TickCount();
  while (!stopping_) {
    const uint32_t since = platform::TickCount() - last_beat;
    if (since >= period) {
      // A card held up for longer than a period beats once, not once per period missed.
      last_beat = since >= 2 * period ? platform::TickCount() : last_beat + period;
      if (heartbeats_on_ && !silent_) {
        std::lock_guard lock(link_mu_);
        SendHeartbeatLocked();
      }
      continue;
    }
    size_t got = 0;
    // Read without link_mu_, since only this thread replaces or closes link_, and holding the lock
    // through the wait would block the writers. At 19950 of 20000 ms it waits 50 ms, not the full
    // poll time.
    const int error = link_.Receive(chunk, std::min<uint32_t>(kPollMs, period - since), &got);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || got == 0) return Next::kClose;
    if (silent_) {
      // Also drops a frame half received when the silence began, so its start is not joined to
      // bytes that come later.
      pending.clear();
      continue;
    }
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    while (NextFrame(pending, &frame)) {
      const Next next = Answer(link_, frame, local_port, from, session, nullptr);
      // Whole frames still waiting in `pending` are dropped with the connection and get no answer.
      if (next != Next::kStayOpen) return next;
    }
  }
  return Next::kClose;
}

}  // namespace solvane::cardsim
