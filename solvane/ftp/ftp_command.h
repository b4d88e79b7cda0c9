// CFtpCommand: FTP command lines out, reply lines in, one command and one reply at a time.
#ifndef SOLVANE_FTP_FTP_COMMAND_H_
#define SOLVANE_FTP_FTP_COMMAND_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/ftp/control_channel.h"
#include "solvane/platform/event.h"

namespace solvane::ftp {

// How long a step waits for its reply.
inline constexpr uint32_t kReplyWaitMs = 2000;
// The longest command line sent in UTF-8 mode, CR LF included.
inline constexpr size_t kMaxCommandBytes = 2048;
// A reply longer than this is no answer: a server sending endless continuation lines fails
// the command instead of growing the reply without bound.
inline constexpr size_t kMaxReplyLines = 1000;
inline constexpr size_t kMaxReplyBytes = 64 * 1024;

// Collects the reply lines the receive thread delivers and signals the owning thread when a
// final line has arrived. The owning thread sends, waits and reads; the receive thread appends.
class CFtpCommand : public CControlChannel {
 public:
  CFtpCommand() = default;
  ~CFtpCommand() override;

  // Clears the reply, then sends `line` with CR LF (as UTF-8 in UTF-8 mode). The bytes sent, or
  // 0 when nothing was sent: not connected, a line holding CR, LF or NUL (it would smuggle a
  // second command), or a UTF-8 form longer than kMaxCommandBytes.
  int SendCommand(std::string_view line);
  // Waits at most `timeout_ms` for a final reply line (or a reply past the bounds).
  bool WaitReply(uint32_t timeout_ms = kReplyWaitMs);
  // Waits at most `timeout_ms` until `count` final lines have come since the last reset: a
  // reply still owed to an earlier command arrives before the one to the latest.
  bool WaitFinalLines(size_t count, uint32_t timeout_ms);
  // The final line number `index` (from 0) since the last reset, CR LF included.
  bool FinalLine(size_t index, std::string* line) const;
  // Clears the reply lines and the reply event.
  void ResetReply();

  // All three look at the last reply line; a reply past the bounds is never positive and has
  // no code.
  bool IsPositiveReply() const;
  int GetReplyCode() const;
  bool GetReplyText(std::string* text) const;
  std::vector<std::string> ReplyLines() const;
  // The last reply line without its CR LF, or "" (a reply past the bounds has none).
  std::string LastReplyLine() const;

  // The latest command as a trace line or cause may show it: "USER" without the name, and
  // "the password" or "the account" instead of a PASS or ACCT line. Owning thread only.
  const std::string& shown_command() const { return shown_command_; }
  // Whether the reply to the latest command went past kMaxReplyLines or kMaxReplyBytes.
  bool reply_overflowed() const;

  bool utf8_mode() const { return utf8_mode_; }
  void set_utf8_mode(bool on) { utf8_mode_ = on; }

 protected:
  void OnReceive(const char* data, int length) override;

 private:
  platform::Event reply_event_;
  std::atomic<bool> utf8_mode_{false};
  std::string shown_command_;  // owning thread only

  mutable std::mutex lines_mu_;
  std::vector<std::string> lines_;  // guarded by lines_mu_, each with its CR LF
  std::string partial_;             // guarded by lines_mu_: a line TCP has not finished yet
  std::vector<size_t> finals_;      // guarded by lines_mu_: the indexes of final lines
  size_t reply_bytes_ = 0;          // guarded by lines_mu_
  bool overflowed_ = false;         // guarded by lines_mu_: past kMaxReplyLines or -Bytes
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_FTP_COMMAND_H_
