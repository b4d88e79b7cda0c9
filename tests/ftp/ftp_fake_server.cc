/*
 * Runs a scripted FTP server on its own thread, answering each command from a table of handlers
 * and falling back to built-in replies for PASV, SIZE and transfers. Serve accepts control
 * connections one after another, Session cuts the input into lines, and Handle turns each line
 * into a reply that Session sends. A transfer needs a PASV before it, which opens the listener the
 * data connection arrives on. mu_ guards the script and the records shared with the test's thread;
 * handlers run without it, so they may call methods that lock it.
 */
#include "tests/ftp/ftp_fake_server.h"

#include <algorithm>
#include <array>

#include "solvane/platform/tick.h"

namespace solvane::testing {

namespace {
// Longest single wait in the control loops, so they notice running_ turning false soon after.
constexpr platform::Millis kSliceMs = 100;
// Limits each wait on a data connection, so a client that never connects gets a 425 instead of
// blocking the session.
constexpr platform::Millis kDataWaitMs = 5000;

bool SendText(platform::Socket& socket, const std::string& text) {
  return socket.Send({reinterpret_cast<const uint8_t*>(text.data()), text.size()}) == 0;
}

std::string Fields(const platform::Ipv4& address) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += (i ? "," : "") + std::to_string(address.bytes[i]);
  return text;
}
}  // namespace

FakeFtpServer::FakeFtpServer(const std::string& address, uint16_t port) : host_(address) {
  // Precondition: `address` must be text that ParseIpv4 accepts.
  platform::Ipv4 ip = *platform::ParseIpv4(address);
  listener_.Open(platform::Socket::Type::kTcp);
  listener_.EnableReuseAddress();
  listener_.Bind(ip, port);
  listener_.Listen(4);
  // Reads the port back, because a request for port 0 leaves the choice to the system.
  listener_.LocalAddress(nullptr, &port_);
  pasv_host_ = Fields(ip);
  On("USER", "331 password please\r\n");
  On("PASS", "230 welcome\r\n");
  On("ACCT", "230 account taken\r\n");
  On("SYST", "215 UNIX Type: L8\r\n");
  On("FEAT", "211-Features:\r\n UTF8\r\n SIZE\r\n211 End\r\n");
  On("OPTS", "200 UTF8 on\r\n");
  On("TYPE", "200 binary\r\n");
  On("CWD", "250 ok\r\n");
  On("MKD", "257 created\r\n");
  On("REST", "350 restarting\r\n");
  On("NOOP", "200 ok\r\n");
  On("ABOR", "226 aborted\r\n");
  On("QUIT", [](const std::string&) { return FakeReply{{"221 bye\r\n"}, true}; });
  // Started last, since the thread uses the listener and the handlers set up above.
  thread_ = std::thread([this] { Serve(); });
}

FakeFtpServer::~FakeFtpServer() {
  // Cleared before the join, or the loops would keep running; a transfer waiting for data can
  // still delay the join by up to kDataWaitMs.
  running_ = false;
  listener_.Shutdown();
  thread_.join();
}

void FakeFtpServer::On(const std::string& verb, Handler handler) {
  std::lock_guard lock(mu_);
  // An entry here also takes precedence over the built-in handling of PASV, SIZE and the
  // transfers.
  handlers_[verb] = std::move(handler);
}

void FakeFtpServer::On(const std::string& verb, std::string reply) {
  On(verb, [reply](const std::string&) { return FakeReply{{reply}}; });
}

void FakeFtpServer::set_pasv_host(std::string fields) {
  std::lock_guard lock(mu_);
  pasv_host_ = std::move(fields);
}

void FakeFtpServer::set_pasv_port(uint16_t port) {
  std::lock_guard lock(mu_);
  pasv_port_ = port;
}

void FakeFtpServer::set_download(std::string bytes) {
  std::lock_guard lock(mu_);
  download_ = std::move(bytes);
}

void FakeFtpServer::set_remote_size(const std::string& name, uint64_t size) {
  std::lock_guard lock(mu_);
  sizes_[name] = size;
}

FakeReply FakeFtpServer::SizeReply(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = sizes_.find(name);
  if (it == sizes_.end()) return FakeReply{{"550 no such file\r\n"}};
  return FakeReply{{"213 " + std::to_string(it->second) + "\r\n"}};
}

std::vector<std::string> FakeFtpServer::commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::string FakeFtpServer::stored() const {
  std::lock_guard lock(mu_);
  return stored_;
}

void FakeFtpServer::Serve() {
  while (running_) {
    platform::Socket control;
    int error = listener_.Accept(kSliceMs, &control, nullptr, nullptr);
    if (error == platform::kTimedOut) continue;
    if (error != 0) return;
    ++connections_;
    Session(control);
    // A data port opened in this session must not serve the next one.
    data_listener_.Close();
  }
}

void FakeFtpServer::Session(platform::Socket& control) {
  if (!SendText(control, "220 fake ready\r\n")) return;
  std::string pending;
  std::array<uint8_t, 4096> buffer;
  while (running_) {
    // One read may hold half a command or several: "NOOP\r\nQU" yields NOOP and leaves "QU"
    // pending.
    size_t end = pending.find("\r\n");
    if (end == std::string::npos) {
      size_t got = 0;
      int error = control.Receive(buffer, kSliceMs, &got);
      if (error == platform::kTimedOut) continue;
      if (error != 0 || got == 0) return;
      pending.append(reinterpret_cast<const char*>(buffer.data()), got);
      continue;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 2);
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply goes out, so a client that has its answer finds the command in
      // commands().
      commands_.push_back(line);
    }
    size_t space = line.find(' ');
    // Without a space, `space` is npos and the whole line becomes the verb.
    std::string verb = line.substr(0, space);
    std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
    std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    FakeReply reply = Handle(verb, argument);
    for (size_t i = 0; i < reply.chunks.size(); ++i) {
      if (i > 0) platform::SleepMillis(reply.pause_ms);
      if (!SendText(control, reply.chunks[i])) return;
    }
    if (reply.close_after) return;
  }
}

FakeReply FakeFtpServer::Handle(const std::string& verb, const std::string& argument) {
  // Copied out under the lock and called after its release, since handlers such as SizeReply lock
  // mu_ themselves.
  Handler handler;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(verb);
    if (it != handlers_.end()) handler = it->second;
  }
  const bool store = verb == "STOR" || verb == "APPE";
  // The handler finishes before Store is entered, so received_ already holds what it read through
  // ReceiveData.
  if (handler) return store ? Store(verb, argument, handler(argument)) : handler(argument);
  if (verb == "PASV") return Pasv();
  if (verb == "SIZE") return SizeReply(argument);
  if (store) return Store(verb, argument, ReceiveData("226 stored\r\n"));
  if (verb == "RETR" || verb == "LIST") return SendData();
  return FakeReply{{"502 not here\r\n"}};
}

FakeReply FakeFtpServer::Pasv() {
  std::string fields;
  uint16_t fixed = 0;
  {
    std::lock_guard lock(mu_);
    fields = pasv_host_;
    fixed = pasv_port_;
  }
  // Each PASV replaces the previous data listener.
  data_listener_.Close();
  data_listener_.Open(platform::Socket::Type::kTcp);
  data_listener_.EnableReuseAddress();
  if (data_listener_.Bind(*platform::ParseIpv4(host_), fixed) != 0 ||
      data_listener_.Listen(1) != 0) {
    return FakeReply{{"425 no data port\r\n"}};
  }
  uint16_t port = 0;
  data_listener_.LocalAddress(nullptr, &port);
  // The port travels as two numbers, high byte first: 50000 is sent as 195,80.
  return FakeReply{{"227 Entering Passive Mode (" + fields + "," + std::to_string(port / 256) +
                    "," + std::to_string(port % 256) + ").\r\n"}};
}

// Runs on the server thread: the 150 goes out first, then the data is read to its end.
FakeReply FakeFtpServer::ReceiveData(const char* verdict) {
  platform::Socket data;
  if (data_listener_.Accept(kDataWaitMs, &data, nullptr, nullptr) != 0) {
    return FakeReply{{"425 no data connection\r\n"}};
  }
  std::string bytes;
  std::array<uint8_t, 65536> buffer;
  for (;;) {
    size_t got = 0;
    if (data.Receive(buffer, kDataWaitMs, &got) != 0 || got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  {
    std::lock_guard lock(mu_);
    stored_ = bytes;
    received_ = bytes.size();
  }
  // Session sends these chunks once this returns, so both follow the end of the data.
  return FakeReply{{"150 go ahead\r\n", verdict}};
}

// What the server holds after a store: a STOR replaces the file, an APPE adds to it.
FakeReply FakeFtpServer::Store(const std::string& verb, const std::string& name, FakeReply reply) {
  std::lock_guard lock(mu_);
  uint64_t& size = sizes_[name];
  // With 100 bytes held and 50 received, APPE gives 150 and STOR gives 50.
  size = (verb == "APPE" ? size : 0) + received_;
  // Reset so that a later store that receives nothing does not count these bytes again.
  received_ = 0;
  return reply;
}

FakeReply FakeFtpServer::StallData(uint32_t hold_ms) {
  platform::Socket data;
  if (data_listener_.Accept(kDataWaitMs, &data, nullptr, nullptr) != 0) {
    return FakeReply{{"425 no data connection\r\n"}};
  }
  // Checks running_ between slices; the hold rounds up to whole slices, so 250 ms takes three.
  for (uint32_t held = 0; held < hold_ms && running_; held += kSliceMs) {
    platform::SleepMillis(kSliceMs);
  }
  return FakeReply{{"426 connection closed\r\n"}};
}

FakeReply FakeFtpServer::SendData() {
  platform::Socket data;
  if (data_listener_.Accept(kDataWaitMs, &data, nullptr, nullptr) != 0) {
    return FakeReply{{"425 no data connection\r\n"}};
  }
  std::string bytes;
  {
    std::lock_guard lock(mu_);
    // Copied so that a slow send does not hold the lock.
    bytes = download_;
  }
  SendText(data, bytes);
  data.Shutdown();
  // Closing the data connection marks the end of the file for the client.
  data.Close();
  return FakeReply{{"150 here it comes\r\n", "226 sent\r\n"}};
}

}  // namespace solvane::testing
