#include "solvane/ftp/ftp_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

#include "solvane/ftp/pasv_channel.h"
#include "solvane/ftp/port_channel.h"
#include "solvane/ftp/win_file.h"
#include "solvane/platform/trace.h"
#include "solvane/sdk/last_error.h"

namespace solvane::ftp {

bool ParseUnsigned(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// The host fields are checked but not used.
bool ParsePasvPort(const std::string& text, uint16_t* port) {
  size_t open = text.find('(');
  size_t close = text.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string_view inside(text.data() + open + 1, close - open - 1);
  uint64_t fields[6];
  for (int i = 0; i < 6; ++i) {
    size_t comma = i < 5 ? inside.find(',') : inside.size();
    if (comma == std::string_view::npos) return false;
    std::string_view field = inside.substr(0, comma);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    if (!ParseUnsigned(field, &fields[i]) || fields[i] > 255) return false;
    inside.remove_prefix(std::min(comma + 1, inside.size()));
  }
  *port = static_cast<uint16_t>(fields[4] * 256 + fields[5]);
  return *port != 0;
}

namespace {

// A server has no business repeating the password, but one that does must not put it into a
// trace line or a cause.
std::string Masked(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "****");
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

bool SplitRemotePath(const std::string& path, std::string* dir, std::string* name) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  if (cut == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = path.substr(0, cut + 1);
    *name = path.substr(cut + 1);
  }
  return !name->empty();
}

CFtpClient::~CFtpClient() {
  Close();
  std::lock_guard lock(channel_mu_);
  data_channel_.reset();
}

bool CFtpClient::Positive(const std::string& line, const std::string& secret) {
  if (SendCommand(line) == 0) return NotSent();
  if (!WaitReply()) return NoReply(kReplyWaitMs);
  if (!IsPositiveReply()) return Refused(secret);
  TraceReply();
  return true;
}

bool CFtpClient::NotSent() {
  sdk::NoteCause(shown_command() + " not sent: the connection to " + server() +
                 (IsConnected() ? " took nothing" : " is closed"));
  return false;
}

bool CFtpClient::NoReply(uint32_t waited_ms) {
  if (!IsConnected()) {
    sdk::NoteCause(server() + " closed the connection before answering " + shown_command());
  } else {
    sdk::NoteCause("no reply from " + server() + " to " + shown_command() + " within " +
                   std::to_string(waited_ms / 1000) + " s");
  }
  return false;
}

bool CFtpClient::Refused(const std::string& secret) {
  if (reply_overflowed()) {
    sdk::NoteCause("the reply of " + server() + " to " + shown_command() +
                   " is longer than any reply can be");
    return false;
  }
  sdk::NoteCause(server() + " answered " + shown_command() + " with \"" +
                 Masked(LastReplyLine(), secret) + "\"");
  return false;
}

void CFtpClient::TraceReply() {
  if (platform::TraceEnabled()) platform::Trace("solvane: ftp <- " + LastReplyLine());
}

bool CFtpClient::Login(const std::string& host, uint16_t port, const std::string& user,
                       const std::string& password, const std::string& account) {
  Close();
  ResetReply();
  aborted_ = false;
  if (!Connect(host, port)) return false;
  if (!WaitReply()) {
    sdk::NoteCause("no greeting from " + server() + " within " +
                   std::to_string(kReplyWaitMs / 1000) + " s");
    return false;
  }
  if (!IsPositiveReply()) {
    sdk::NoteCause(server() + " greeted with \"" + LastReplyLine() + "\"");
    return false;
  }
  if (!Positive("USER " + user, password)) return false;
  if (GetReplyCode() == 331) {
    if (!Positive("PASS " + password, password)) return false;
    if (GetReplyCode() == 332 && !Positive("ACCT " + account, password)) return false;
  }
  if (!Positive("SYST")) return false;
  std::string text;
  GetReplyText(&text);
  text = Upper(text);
  if (text.find("UNIX") != std::string::npos) {
    system_type_ = kSystemUnix;
  } else if (text.find("WINDOWS") != std::string::npos) {
    system_type_ = kSystemWindows;
  } else {
    system_type_ = kSystemOther;
  }
  return true;
}

void CFtpClient::NegotiateUtf8() {
  if (system_type_ != kSystemUnix) return;
  // Optional: a server without FEAT or UTF-8 is talked to in the code page.
  const size_t optional = sdk::CauseMark();
  if (Positive("FEAT")) {
    std::string text;
    GetReplyText(&text);
    if (text.rfind("UTF8", 0) != 0 && Positive("OPTS UTF8 ON")) set_utf8_mode(true);
  }
  sdk::DropCausesSince(optional);
}

void CFtpClient::Quit() {
  if (!IsConnected()) return;
  SendCommand("QUIT");
  Close();
}

void CFtpClient::Abort() {
  {
    std::lock_guard lock(channel_mu_);
    aborted_ = true;
    if (data_channel_) data_channel_->Stop();
  }
  // Not SendCommand: the owning thread may be reading the reply lines right now.
  SendBytes("ABOR\r\n");
  SendBytes("QUIT\r\n");
}

bool CFtpClient::ChangeDir(const std::string& dir) { return Positive("CWD " + dir); }

bool CFtpClient::MakeDir(const std::string& dir) {
  if (SendCommand("MKD " + dir) == 0) return NotSent();
  if (!WaitReply()) return NoReply(kReplyWaitMs);
  TraceReply();
  return IsPositiveReply() || GetReplyCode() == 550 || Refused();
}

bool CFtpClient::SetBinaryType() { return Positive("TYPE I"); }

void CFtpClient::InstallDataChannel(std::unique_ptr<CDTUChannel> channel) {
  channel->set_stall_ms(data_stall_ms_);
  std::lock_guard lock(channel_mu_);
  if (aborted_) channel->Stop();
  data_channel_ = std::move(channel);
}

bool CFtpClient::OpenDataChannel() {
  {
    std::lock_guard lock(channel_mu_);
    data_channel_.reset();
  }
  if (data_mode_ == kActiveMode) {
    auto channel = std::make_unique<CPortChannel>();
    if (const int e = channel->Listen(LocalIpv4(), PeerIpv4()); e != 0) {
      sdk::NoteCause("cannot listen for a data connection: " + platform::ErrorText(e));
      return false;
    }
    std::string argument = LocalAddress() + "," + channel->port_argument();
    InstallDataChannel(std::move(channel));
    return Positive("PORT " + argument);
  }
  if (!Positive("PASV")) return false;
  std::string text;
  GetReplyText(&text);
  uint16_t port = 0;
  if (!ParsePasvPort(text, &port)) {
    sdk::NoteCause(server() + " answered PASV with no port: \"" + LastReplyLine() + "\"");
    return false;
  }
  // The host a PASV reply names is ignored: obeying it would let a server point our data
  // connection at any machine. The data goes to the server we are talking to.
  auto channel = std::make_unique<CPasvChannel>();
  if (const int e = channel->Connect(PeerIpv4(), port); e != 0) {
    sdk::NoteCause("cannot open the data connection to port " + std::to_string(port) + " of " +
                   server() + ": " + platform::ErrorText(e));
    return false;
  }
  InstallDataChannel(std::move(channel));
  return true;
}

bool CFtpClient::RemoteSize(const std::string& name, uint64_t* size, bool* missing) {
  *missing = false;
  if (SendCommand("SIZE " + name) == 0) return NotSent();
  if (!WaitReply()) return NoReply(kReplyWaitMs);
  TraceReply();
  if (!IsPositiveReply()) {
    *missing = GetReplyCode() == 550;
    return *missing ? false : Refused();  // a missing file is an answer, not a failure
  }
  std::string text;
  GetReplyText(&text);
  if (ParseUnsigned(text, size)) return true;
  sdk::NoteCause(server() + " answered SIZE with \"" + LastReplyLine() + "\"");
  return false;
}

bool CFtpClient::PutFile(const std::filesystem::path& local, const std::string& remote,
                         bool overwrite) {
  std::string dir, name;
  if (!SplitRemotePath(remote, &dir, &name)) {
    sdk::NoteCause("the remote path \"" + remote + "\" names no file");
    return false;
  }
  uint64_t local_size = 0;
  {
    // A source that cannot be read fails before any command: once STOR is out, the server
    // waits for data and its replies would no longer match the commands that follow.
    CWinFile source;
    if (!source.Open(local, kFileOpenSharedRead)) {
      sdk::NoteCause("cannot read " + local.string() + ": " + source.error_text());
      return false;
    }
    local_size = static_cast<uint64_t>(std::max<int64_t>(source.GetLength(), 0));
  }
  if (!dir.empty() && !ChangeDir(dir)) return false;
  if (!SetBinaryType() || !OpenDataChannel()) return false;
  transfer_percent_ = 0;
  data_channel_->SetProgressTargets(&transfer_percent_, &transferred_bytes_);
  uint64_t offset = 0;
  std::string command = "STOR ";
  if (!overwrite) {
    bool missing = false;
    if (!RemoteSize(name, &offset, &missing)) {
      if (!missing) return false;
      offset = 0;
    }
    command = "APPE ";
    // A remote file longer than ours is some other file: appending could never repair it.
    if (offset > local_size) {
      offset = 0;
      command = "STOR ";
    }
  }
  // The data goes out right after the command, without waiting for the 150.
  if (SendCommand(command + name) == 0) return NotSent();
  const std::string stor = shown_command();
  if (!data_channel_->Upload(local, offset)) {
    // The server's own reply, when it sent one, says more than the broken data connection.
    if (WaitReply(0) && !IsPositiveReply()) return Refused();
    sdk::NoteCause("the data connection of " + stor + " to " + server() +
                   " failed: " + data_channel_->failure());
    return false;
  }
  return ConfirmUpload(name, local_size);
}

bool CFtpClient::ConfirmUpload(const std::string& name, uint64_t size) {
  const std::string upload = shown_command();
  const auto unconfirmed = [&](const std::string& why) {
    sdk::NoteCause(upload + " to " + server() + " not confirmed: " + why);
    return false;
  };
  const auto no_answer = [&](uint32_t waited_ms) {
    return unconfirmed(IsConnected() ? "no answer within " + std::to_string(waited_ms / 1000) + " s"
                                     : "the server closed the connection");
  };
  // A server that refuses the file (disk full, no permission) says so in its final reply.
  const bool final_in_time = WaitReply();
  if (final_in_time && !IsPositiveReply()) return Refused();
  if (SendCommand("SIZE " + name) == 0) return NotSent();
  // Replies come in order, so a final reply still owed to the upload comes before SIZE's.
  std::string line;
  const uint32_t first_wait = final_in_time ? kReplyWaitMs : kFinalReplyWaitMs;
  if (!WaitFinalLines(1, first_wait) || !FinalLine(0, &line)) return no_answer(first_wait);
  if (platform::TraceEnabled())
    platform::Trace("solvane: ftp <- " + line.substr(0, line.size() - 2));
  const auto answered = [&]() {
    return unconfirmed("the server answered \"" + line.substr(0, line.size() - 2) + "\"");
  };
  bool confirmed = final_in_time;
  uint64_t early = 0;
  if (!final_in_time && line.rfind("213 ", 0) == 0 && line.size() > 6 &&
      ParseUnsigned(std::string_view(line).substr(4, line.size() - 6), &early) && early < size) {
    // A server still taking in what the network held answers SIZE before the upload's own
    // reply (pyftpdlib does): wait for that reply, then ask again.
    if (!WaitFinalLines(2, kFinalReplyWaitMs) || !FinalLine(1, &line)) {
      return no_answer(kFinalReplyWaitMs);
    }
    if (line[0] != '2') return answered();
    if (SendCommand("SIZE " + name) == 0) return NotSent();
    if (!WaitFinalLines(1, kReplyWaitMs) || !FinalLine(0, &line)) return no_answer(kReplyWaitMs);
    confirmed = true;
  } else if (!final_in_time && line.rfind("213", 0) != 0) {
    // That was the upload's reply; a 213 could only have been SIZE's, from a server that
    // answered out of turn.
    if (line[0] != '2') return answered();
    confirmed = true;
    if (!WaitFinalLines(2, kReplyWaitMs) || !FinalLine(1, &line)) return no_answer(kReplyWaitMs);
  }
  if (line.rfind("213 ", 0) == 0 && line.size() > 6) {
    uint64_t remote = 0;
    if (!ParseUnsigned(std::string_view(line).substr(4, line.size() - 6), &remote)) {
      return answered();
    }
    if (remote == size) return true;
    return unconfirmed("the server holds " + std::to_string(remote) + " of its " +
                       std::to_string(size) + " bytes");
  }
  // No SIZE on this server (500, 502, 504): the positive final reply is all there is.
  const bool unsupported =
      line.rfind("500", 0) == 0 || line.rfind("502", 0) == 0 || line.rfind("504", 0) == 0;
  if (confirmed && unsupported) return true;
  return answered();
}

bool CFtpClient::GetFile(const std::string& remote, const std::filesystem::path& local,
                         bool overwrite) {
  std::string dir, name;
  if (!SplitRemotePath(remote, &dir, &name)) return false;
  if (!dir.empty() && !ChangeDir(dir)) return false;
  if (!SetBinaryType() || !OpenDataChannel()) return false;
  transfer_percent_ = 0;
  data_channel_->SetProgressTargets(&transfer_percent_, &transferred_bytes_);
  uint64_t size = 0;
  bool missing = false;
  if (!RemoteSize(name, &size, &missing)) return false;
  uint64_t offset = 0;
  if (!overwrite) {
    CWinFile existing;
    if (existing.Open(local, kFileOpenExclusiveRead)) {
      offset = static_cast<uint64_t>(std::max<int64_t>(existing.GetLength(), 0));
    }
    existing.Close();
    if (!Positive("REST " + std::to_string(offset))) return false;
  }
  if (SendCommand("RETR " + name) == 0) return false;
  if (!data_channel_->Download(local, offset, size)) return false;
  return WaitReply() && IsPositiveReply();
}

}  // namespace solvane::ftp
