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
  // Waits at most `timeout_ms` for a final reply line.
  bool WaitReply(uint32_t timeout_ms = kReplyWaitMs);
  // Clears the reply lines and the reply event.
  void ResetReply();

  // All three look at the last reply line.
  bool IsPositiveReply() const;
  int GetReplyCode() const;
  bool GetReplyText(std::string* text) const;
  std::vector<std::string> ReplyLines() const;

  bool utf8_mode() const { return utf8_mode_; }
  void set_utf8_mode(bool on) { utf8_mode_ = on; }

 protected:
  void OnReceive(const char* data, int length) override;

 private:
  platform::Event reply_event_;
  std::atomic<bool> utf8_mode_{false};

  mutable std::mutex lines_mu_;
  std::vector<std::string> lines_;  // guarded by lines_mu_, each with its CR LF
  std::string partial_;             // guarded by lines_mu_: a line TCP has not finished yet
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_FTP_COMMAND_H_
