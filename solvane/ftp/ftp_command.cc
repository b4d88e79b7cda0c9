/*
 * Sends one command line at a time and cuts the bytes coming back into reply lines that the owning
 * thread can wait for. SendCommand clears the old reply before its bytes go out, OnReceive stores
 * each complete line and sets the event at a final one, and the wait and read methods work on what
 * was stored. Both threads meet in the line buffers under lines_mu_, so a reply must be read
 * before the next command clears it.
 */
#include "solvane/ftp/ftp_command.h"

#include "solvane/platform/code_page.h"
#include "solvane/platform/tick.h"
#include "solvane/platform/trace.h"
#include "solvane/sdk/settings.h"

namespace solvane::ftp {

namespace {
// A server that never ends a line cannot make us hold more than this.
constexpr size_t kMaxPartialLine = 8192;

// "150 Opening" is preliminary and "226-part" a continuation, so neither ends a wait; "226 done"
// does.
bool IsFinal(const std::string& line) {
  if (line.empty()) return false;
  char first = line[0];
  if (first == '4' || first == '5') return true;
  if (first == '2' || first == '3') return !(line.size() > 3 && line[3] == '-');
  return false;
}

// The command word, and its argument unless that is account data.
std::string Shown(std::string_view line) {
  const std::string_view word = line.substr(0, line.find(' '));
  std::string upper(word);
  // Upper case first, so that "pass x" is masked like "PASS x".
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "PASS") return "the password";
  if (upper == "ACCT") return "the account";
  if (upper == "USER") return "USER";
  return std::string(line.substr(0, 300));
}

}  // namespace

// Closes while the lock and line buffers that OnReceive uses still exist; the base destructor runs
// only after they are gone.
CFtpCommand::~CFtpCommand() { Close(); }

// Leaves partial_ alone, because the rest of a line already begun may still arrive. The event is
// reset under the lock, so no final line can slip in between clearing and resetting.
void CFtpCommand::ResetReply() {
  std::lock_guard lock(lines_mu_);
  lines_.clear();
  finals_.clear();
  reply_bytes_ = 0;
  overflowed_ = false;
  reply_event_.Reset();
}

int CFtpCommand::SendCommand(std::string_view line) {
  ResetReply();
  // The explicit length 3 keeps the NUL in the search set. A refused line has already cleared the
  // old reply, so no reader mistakes that one for its answer.
  const bool one_line = line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  shown_command_ = Shown(one_line ? line : line.substr(0, line.find_first_of("\r\n")));
  if (!one_line) return 0;
  platform::Trace("solvane: ftp -> " + shown_command_);
  std::string bytes(line);
  if (utf8_mode_) {
    bool ok = true;
    std::u16string wide = platform::CodePageToUtf16(bytes, sdk::CurrentSettings().code_page, &ok);
    if (!ok) return 0;
    bytes = platform::Utf16ToUtf8(wide);
  }
  bytes += "\r\n";
  // Checked after CR LF is added, which leaves 2046 bytes for the converted text.
  if (utf8_mode_ && bytes.size() > kMaxCommandBytes) return 0;
  return SendBytes(bytes);
}

bool CFtpCommand::WaitReply(uint32_t timeout_ms) { return reply_event_.Wait(timeout_ms); }

bool CFtpCommand::WaitFinalLines(size_t count, uint32_t timeout_ms) {
  const uint32_t start = platform::TickCount();
  for (;;) {
    {
      // Reset only while holding the lock the receive thread sets it under: a final line
      // arriving in between is counted, never lost.
      std::lock_guard lock(lines_mu_);
      if (overflowed_) return false;
      if (finals_.size() >= count) return true;
      reply_event_.Reset();
    }
    // All rounds share one time limit: with 2000 ms and a first final line after 500, the next
    // wait gets 1500. The unsigned difference stays right when the tick count wraps.
    const uint32_t waited = platform::TickCount() - start;
    if (waited >= timeout_ms || !reply_event_.Wait(timeout_ms - waited)) return false;
  }
}

bool CFtpCommand::FinalLine(size_t index, std::string* line) const {
  std::lock_guard lock(lines_mu_);
  if (overflowed_ || index >= finals_.size()) return false;
  *line = lines_[finals_[index]];
  return true;
}

void CFtpCommand::OnReceive(const char* data, int length) {
  std::lock_guard lock(lines_mu_);
  partial_.append(data, static_cast<size_t>(length));
  size_t start = 0;
  // TCP may split a line anywhere: "226 Do" stores nothing, and a following "ne\r\n" completes it.
  for (size_t end; (end = partial_.find("\r\n", start)) != std::string::npos; start = end + 2) {
    if (overflowed_) continue;  // the rest of an overlong reply is dropped until the next reset
    const size_t size = end + 2 - start;
    if (lines_.size() == kMaxReplyLines || reply_bytes_ + size > kMaxReplyBytes) {
      overflowed_ = true;
      reply_event_.Set();  // the waiting command fails now rather than at its time-out
      continue;
    }
    reply_bytes_ += size;
    lines_.push_back(partial_.substr(start, size));
    if (IsFinal(lines_.back())) {
      finals_.push_back(lines_.size() - 1);
      reply_event_.Set();
    }
  }
  partial_.erase(0, start);
  if (partial_.size() > kMaxPartialLine) partial_.clear();
}

bool CFtpCommand::IsPositiveReply() const {
  std::lock_guard lock(lines_mu_);
  return !overflowed_ && !lines_.empty() && (lines_.back()[0] == '2' || lines_.back()[0] == '3');
}

// "550 No" builds up as 5, 55, 550.
int CFtpCommand::GetReplyCode() const {
  std::lock_guard lock(lines_mu_);
  if (overflowed_ || lines_.empty()) return -1;
  const std::string& line = lines_.back();
  if (line.size() < 3) return -1;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// "213 1024\r\n" has 10 characters, so 4 are taken from offset 4, giving "1024". The size test
// keeps the subtraction from wrapping on a short line.
bool CFtpCommand::GetReplyText(std::string* text) const {
  std::lock_guard lock(lines_mu_);
  if (overflowed_ || lines_.empty()) return false;
  const std::string& line = lines_.back();
  // Every stored line ends in CR LF; the text starts after the code and its separator.
  *text = line.size() > 6 ? line.substr(4, line.size() - 6) : std::string();
  return true;
}

std::string CFtpCommand::LastReplyLine() const {
  std::lock_guard lock(lines_mu_);
  if (overflowed_ || lines_.empty()) return {};
  const std::string& line = lines_.back();
  return line.substr(0, line.size() >= 2 ? line.size() - 2 : 0);
}

bool CFtpCommand::reply_overflowed() const {
  std::lock_guard lock(lines_mu_);
  return overflowed_;
}

// Unlike the other readers, this still returns the lines stored before an overflow.
std::vector<std::string> CFtpCommand::ReplyLines() const {
  std::lock_guard lock(lines_mu_);
  return lines_;
}

}  // namespace solvane::ftp
