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
using util::PutLe16;
using util::PutLe32;

constexpr uint32_t kPollMs = 100;
constexpr uint16_t kSearchPort = 6007;
constexpr uint16_t kSettingsPort = 5007;
// A frame larger than this cannot be a command; the stream is resynchronised.
constexpr size_t kMaxPending = 64u << 20;

// The card only borrows the codec's escaping and checks; it builds its own frames, with its
// own sequence numbers, so that an in-process card leaves the host's counter alone.
class Codec : public protocol::CLedPacket {
 public:
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kClient; }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }
};

void WriteCommonHeader(Bytes& raw, uint16_t format_word, uint16_t controller_type,
                       uint16_t sequence) {
  raw[0] = kStartFlag;
  PutLe16(&raw[1], format_word);
  raw[5] = 0x05;
  raw[6] = 0x02;
  PutLe16(&raw[7], controller_type);
  raw[9] = 0x02;
  PutLe16(&raw[11], sequence);
  raw[14] = 0x81;
  raw[15] = 0x96;
}

uint8_t XorOf(const Bytes& raw, size_t from, size_t to_inclusive) {
  uint8_t x = 0;
  for (size_t i = from; i <= to_inclusive; ++i) x ^= raw[i];
  return x;
}

Bytes ShortFrame(uint8_t group, uint8_t code, const Bytes& payload, uint16_t controller_type,
                 uint16_t sequence) {
  const size_t l = payload.size();
  Bytes raw(l + 33, 0);
  WriteCommonHeader(raw, 0, controller_type, sequence);
  raw[28] = group;
  raw[29] = code;
  PutLe16(&raw[30], static_cast<uint16_t>(l));
  std::copy(payload.begin(), payload.end(), raw.begin() + 32);
  raw[32 + l] = kEndFlag;
  PutLe16(&raw[23], static_cast<uint16_t>(l + 4));
  PutLe16(&raw[25], util::Crc16({raw.data() + 28, l + 4}));
  raw[27] = XorOf(raw, 1, 26);
  return raw;
}

// `length_field` is what goes into the 32-bit payload length: cards put the reason of a long
// refusal into its upper half.
Bytes LongFrame(uint8_t code, const Bytes& payload, uint32_t length_field, uint16_t controller_type,
                uint16_t sequence) {
  const size_t l = payload.size();
  Bytes raw(l + 39, 0);
  WriteCommonHeader(raw, 1, controller_type, sequence);
  raw[32] = protocol::long_frame::kGroupDynamic;
  raw[33] = code;
  PutLe32(&raw[34], length_field);
  std::copy(payload.begin(), payload.end(), raw.begin() + 38);
  raw[38 + l] = kEndFlag;
  PutLe32(&raw[23], static_cast<uint32_t>(l + 6));
  PutLe32(&raw[27], util::Crc32({raw.data() + 32, l + 6}));
  raw[31] = XorOf(raw, 1, 30);
  return raw;
}

Bytes Escaped(const Bytes& raw) {
  Codec codec;
  Bytes out(raw.size() * 2 + 2);
  uint32_t n = 0;
  codec.Escape(raw, out, &n);
  out.resize(n);
  return out;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string JsonLine(const Request& r) {
  char head[256];
  std::snprintf(head, sizeof head,
                "{\"time_ms\":%lld,\"transport\":\"%s\",\"from\":\"%s\",\"port\":%u,"
                "\"group\":%u,\"code\":%u,\"long\":%s,\"controller_type\":%u,\"sequence\":%u,"
                "\"broadcast_flag\":%u,\"payload\":\"",
                static_cast<long long>(r.time_ms), r.transport == Transport::kTcp ? "tcp" : "udp",
                r.from.c_str(), r.local_port, r.group, r.code, r.long_frame ? "true" : "false",
                r.controller_type, r.sequence, r.broadcast_flag ? 1u : 0u);
  return head + util::ToHex(r.payload) + "\"}\n";
}

}  // namespace

std::string CommandName(uint8_t group, uint8_t code) {
  return std::to_string(group) + "/" + std::to_string(code);
}

Card::Card(CardConfig config) : config_(std::move(config)), state_(config_.state) {
  if (state_.address.IsAny()) {
    if (auto a = platform::ParseIpv4(config_.address)) state_.address = *a;
  }
}

Card::~Card() { Stop(); }

int Card::Start() {
  if (started_) return 0;
  const std::optional<platform::Ipv4> address = platform::ParseIpv4(config_.address);
  if (!address) return EINVAL;
  int error = listener_.Open(platform::Socket::Type::kTcp);
  if (error == 0) error = listener_.EnableReuseAddress();
  if (error == 0) error = listener_.Bind(*address, config_.command_port);
  if (error == 0) error = listener_.Listen(16);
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
    if (error == 0) error = udp_reply_.Bind(*address, 0);
  }
  if (error == 0 && config_.ftp) error = StartFtp();
  if (error != 0) {
    StopFtp();
    listener_.Close();
    udp_search_.Close();
    udp_settings_.Close();
    udp_reply_.Close();
    return error;
  }
  stopping_ = false;
  started_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  if (config_.udp) {
    udp_threads_.emplace_back([this] { UdpLoop(&udp_search_, kSearchPort); });
    udp_threads_.emplace_back([this] { UdpLoop(&udp_settings_, kSettingsPort); });
  }
  return 0;
}

void Card::Stop() {
  if (!started_) return;
  stopping_ = true;
  {
    std::lock_guard lock(listener_mu_);
    listener_.Shutdown();
  }
  udp_search_.Shutdown();
  udp_settings_.Shutdown();
  accept_thread_.join();
  for (std::thread& t : udp_threads_) t.join();
  udp_threads_.clear();
  {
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
  StopFtp();
  started_ = false;
}

int Card::StartFtp() {
  std::filesystem::path root = config_.ftp_root;
  if (root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardsim-ftp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return errno;
    ftp_dir_ = pattern;
    root = ftp_dir_ / "root";
  }
  if (!MakeStorageTree(root)) return EIO;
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
  const std::filesystem::path logs = ftp_dir_.empty() ? root.parent_path() : ftp_dir_;
  o.command_log = logs / ("cardsim-ftp-" + config_.address + ".commands");
  o.server_log = logs / ("cardsim-ftp-" + config_.address + ".log");
  std::error_code ignored;
  std::filesystem::remove(o.command_log, ignored);
  ftp_command_log_ = o.command_log;
  {
    std::lock_guard lock(mu_);
    state_.ftp_root = root.string();
    state_.status_file = config_.status_file;
  }
  const int error = ftp_.Start(o);
  // The readiness probe's lines are no client's.
  std::filesystem::remove(o.command_log, ignored);
  return error;
}

void Card::StopFtp() {
  ftp_.Stop();
  if (!ftp_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ftp_dir_, ignored);
    ftp_dir_.clear();
  }
}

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
  scripts_[static_cast<uint16_t>(group << 8 | code)] = std::move(behaviour);
}

void Card::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

void Card::Mutate(const std::function<void(CardState&)>& change) {
  std::lock_guard lock(mu_);
  change(state_);
}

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
  while (!stopping_ && platform::TickCount() - restart_started_ < config_.restart_ms) {
    platform::SleepMillis(10);
  }
  std::lock_guard lock(listener_mu_);
  if (stopping_) return;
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
    if (listener_.Accept(kPollMs, &accepted, &peer, nullptr) != 0) continue;
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(accepted);
    connection->from = platform::FormatIpv4(peer);
    Connection* raw = connection.get();
    std::lock_guard lock(connections_mu_);
    if (stopping_) break;
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([this, raw] { ConnectionLoop(raw); });
  }
}

void Card::ConnectionLoop(Connection* connection) {
  platform::Socket& socket = connection->socket;
  Session session;
  Bytes pending;
  Bytes chunk(65536);
  const std::string& from = connection->from;
  bool open = true;
  while (open && !stopping_) {
    size_t got = 0;
    const int error = socket.Receive(chunk, kPollMs, &got);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || got == 0) break;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    while (open) {
      auto start = std::find(pending.begin(), pending.end(), kStartFlag);
      pending.erase(pending.begin(), start);
      auto end = std::find(pending.begin(), pending.end(), kEndFlag);
      if (end == pending.end()) {
        if (pending.size() > kMaxPending) pending.clear();
        break;
      }
      const Bytes frame(pending.begin(), end + 1);
      pending.erase(pending.begin(), end + 1);
      Request request;
      if (!Decode(frame, Transport::kTcp, config_.command_port, from, &request)) continue;
      Behaviour behaviour;
      const Reply reply = Dispatch(request, &session, &behaviour);
      if (reply.kind == Reply::Kind::kClose) {
        open = false;
        break;
      }
      if (reply.kind == Reply::Kind::kSilent) continue;
      // A restart, or a switch of the working storage, which restarts the card too.
      const bool restart = ((request.group == 5 && request.code == 4) ||
                            (request.group == 3 && request.code == 18)) &&
                           reply.kind == Reply::Kind::kAck;
      // Down before the acknowledgement leaves, so nobody who hears it reaches the old card.
      if (restart) {
        restart_pending_ = true;
        BeginRestart(connection);
      }
      Bytes bytes = ReplyFrame(request, reply);
      const uint32_t segments =
          std::clamp<uint32_t>(behaviour.segments, 1, static_cast<uint32_t>(bytes.size()));
      bytes.insert(bytes.begin(), behaviour.prefix.begin(), behaviour.prefix.end());
      bytes.insert(bytes.end(), behaviour.stray.begin(), behaviour.stray.end());
      const size_t part = bytes.size() / segments;
      for (uint32_t i = 0; i < segments && open; ++i) {
        const size_t begin = i * part;
        const size_t end_at = i + 1 == segments ? bytes.size() : begin + part;
        if (i > 0) platform::SleepMillis(behaviour.segment_delay_ms);
        open = socket.Send({bytes.data() + begin, end_at - begin}) == 0;
      }
      if (behaviour.close_after_reply) open = false;
      if (restart) open = false;
    }
  }
  std::lock_guard lock(connections_mu_);
  socket.Shutdown();
  connection->done = true;
}

void Card::UdpLoop(platform::Socket* socket, uint16_t port) {
  Bytes datagram(65536);
  while (!stopping_) {
    size_t got = 0;
    platform::Ipv4 from;
    uint16_t from_port = 0;
    const int error = socket->ReceiveFrom(datagram, kPollMs, &got, &from, &from_port);
    if (error == platform::kTimedOut) continue;
    if (error != 0 || stopping_) break;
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
  Codec codec;
  Bytes raw(frame.size());
  uint32_t n = 0;
  if (!codec.Unescape(frame, raw, &n) || n < 3) {
    ++bad_frames_;
    return false;
  }
  const bool is_long = util::GetLe16(raw.data() + 1) == 1;
  protocol::FrameFault fault =
      is_long ? codec.UnpackLongFrame(frame, raw, &n) : codec.UnpackFrame(frame, raw, &n);
  // The SDK asks replies for a body of at least eight bytes, but its own requests to remove
  // every area (one payload byte) and to forget saved areas (none) have bodies of 7 and 6.
  if (fault == protocol::FrameFault::kLengthTooSmall) {
    const uint32_t body = util::GetLe32(raw.data() + 23);
    if (body >= 6 && 32 + body <= n &&
        util::Crc32({raw.data() + 32, body}) == util::GetLe32(raw.data() + 27)) {
      fault = protocol::FrameFault::kNone;
    }
  }
  if (fault != protocol::FrameFault::kNone) {
    ++bad_frames_;
    return false;
  }
  request->transport = transport;
  request->local_port = port;
  request->from = from;
  request->long_frame = is_long;
  request->controller_type = util::GetLe16(raw.data() + 7);
  request->broadcast_flag = raw[10] != 0;
  request->sequence = util::GetLe16(raw.data() + 11);
  request->time_ms = NowMs();
  const size_t group_at = is_long ? 32 : 28;
  request->group = raw[group_at];
  request->code = raw[group_at + 1];
  // The payload is what the checked body holds after group, code and length.
  const size_t body = is_long ? util::GetLe32(raw.data() + 23) : util::GetLe16(raw.data() + 23);
  const size_t fixed = is_long ? 6 : 4;
  const size_t payload_at = group_at + fixed;
  if (body >= fixed && payload_at + (body - fixed) <= n) {
    request->payload.assign(raw.begin() + static_cast<std::ptrdiff_t>(payload_at),
                            raw.begin() + static_cast<std::ptrdiff_t>(payload_at + body - fixed));
  }
  return true;
}

void Card::Record(const Request& request) {
  if (config_.record_file.empty()) return;
  std::lock_guard lock(record_file_mu_);
  std::ofstream out(config_.record_file, std::ios::app);
  out << JsonLine(request);
}

Reply Card::Dispatch(const Request& request, Session* session, Behaviour* behaviour) {
  Reply reply;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    recorded_.notify_all();
    auto script = scripts_.find(static_cast<uint16_t>(request.group << 8 | request.code));
    if (script != scripts_.end() && script->second.times != 0) {
      *behaviour = script->second;
      if (script->second.times > 0) --script->second.times;
    }
    switch (behaviour->action) {
      case Behaviour::Action::kRefuse:
        reply = Reply::Refuse(behaviour->reason);
        break;
      case Behaviour::Action::kReplyCode:
        reply = Reply::WithCode(behaviour->reply_code);
        break;
      case Behaviour::Action::kSilent:
        reply = Reply::Silent();
        break;
      case Behaviour::Action::kClose:
        reply = Reply::Close();
        break;
      case Behaviour::Action::kHandle: {
        const HandlerEntry* entry = FindHandler(request.group, request.code);
        Session datagram_session;
        if (session == nullptr) {
          // Datagrams reach only the broadcast commands; anything else goes unanswered.
          reply = entry != nullptr && entry->access == Access::kBroadcast
                      ? entry->handle(state_, datagram_session, request)
                      : Reply::Silent();
        } else if (!session->logged_in &&
                   (entry == nullptr || entry->access != Access::kBeforeLogin)) {
          reply = Reply::Refuse(state_.not_logged_in_reason);
        } else if (entry == nullptr || entry->access == Access::kBroadcast) {
          reply = Reply::Refuse(state_.unknown_command_reason);
        } else {
          reply = entry->handle(state_, *session, request);
        }
        break;
      }
    }
  }
  Record(request);
  return reply;
}

Bytes Card::ReplyFrame(const Request& request, const Reply& reply) {
  uint16_t type;
  uint16_t sequence;
  {
    std::lock_guard lock(mu_);
    type = state_.controller_type;
    sequence = sequence_;
    sequence_ = sequence_ == 0x7FFF ? 1 : sequence_ + 1;
  }
  uint8_t code = protocol::kReplyAck;
  Bytes payload = {0, 0};
  uint32_t long_length_field = 2;
  switch (reply.kind) {
    case Reply::Kind::kRefuse:
      code = protocol::kReplyNak;
      PutLe16(payload.data(), reply.reason);
      long_length_field = 2u | static_cast<uint32_t>(reply.reason) << 16;
      if (request.long_frame) payload = {0, 0};
      break;
    case Reply::Kind::kAnswer:
      code = static_cast<uint8_t>(request.code + 0x80);
      payload.resize(4);
      PutLe16(&payload[2], static_cast<uint16_t>(reply.data.size()));
      payload.insert(payload.end(), reply.data.begin(), reply.data.end());
      long_length_field = static_cast<uint32_t>(payload.size());
      break;
    case Reply::Kind::kCode:
      code = reply.code;
      payload = reply.data;
      long_length_field = static_cast<uint32_t>(payload.size());
      break;
    default:
      break;
  }
  const Bytes raw = request.long_frame ? LongFrame(code, payload, long_length_field, type, sequence)
                                       : ShortFrame(request.group, code, payload, type, sequence);
  return Escaped(raw);
}

}  // namespace solvane::cardsim
