// CFtpClient: the FTP operations a delivery needs, on one control connection.
#ifndef SOLVANE_FTP_FTP_CLIENT_H_
#define SOLVANE_FTP_FTP_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "solvane/ftp/dtu_channel.h"
#include "solvane/ftp/ftp_command.h"

namespace solvane::ftp {

inline constexpr int kSystemUnix = 1;
inline constexpr int kSystemWindows = 2;
inline constexpr int kSystemOther = 3;

inline constexpr int kActiveMode = 1;
inline constexpr int kPassiveMode = 2;

// How long an upload waits for the final reply it is still owed before it counts as failed.
inline constexpr uint32_t kFinalReplyWaitMs = 30000;

// One FTP login at a time: Login, NegotiateUtf8, any number of transfers, Quit. Every
// operation runs on the owning thread except Abort, and the progress readers, which any thread
// may call. Remote paths are narrow text in the SDK's code page.
class CFtpClient : public CFtpCommand {
 public:
  CFtpClient() = default;
  ~CFtpClient() override;

  // Opens a fresh control connection (closing any old one) and logs in: USER, then PASS when
  // asked (331), then ACCT when asked (332), then SYST.
  bool Login(const std::string& host, uint16_t port, const std::string& user,
             const std::string& password, const std::string& account);
  // On a UNIX server: FEAT, then OPTS UTF8 ON; a positive answer turns UTF-8 mode on.
  void NegotiateUtf8();
  // QUIT without waiting, then Close.
  void Quit();
  // From any thread: interrupts the running transfer at once (its data socket is shut down),
  // makes later transfers fail until the next Login, and sends ABOR and QUIT. The server's
  // close then ends the connection.
  void Abort();

  bool ChangeDir(const std::string& dir);
  // A 550 answer (the directory exists) counts as success.
  bool MakeDir(const std::string& dir);
  bool SetBinaryType();
  // Replaces the data channel: PASV (or PORT in active mode), then connects or listens.
  bool OpenDataChannel();
  // STOR from offset 0, or (overwrite false) SIZE and APPE of the part the server lacks (STOR
  // afresh when the remote file is larger). The upload counts only once the server holds the
  // whole file: a negative final reply fails it, and so does a SIZE answer other than the local
  // size; a server without SIZE must give a positive final reply within kFinalReplyWaitMs.
  bool PutFile(const std::filesystem::path& local, const std::string& remote, bool overwrite);
  // SIZE, then REST with the local file's size (overwrite false), then RETR.
  bool GetFile(const std::string& remote, const std::filesystem::path& local, bool overwrite);

  int system_type() const { return system_type_; }
  int data_mode() const { return data_mode_; }
  void set_data_mode(int mode) { data_mode_ = mode; }
  // The channel of the current or last transfer; null before the first OpenDataChannel.
  CDTUChannel* data_channel() { return data_channel_.get(); }

  // Test hook: the bound of kDataStallMs.
  void set_data_stall_ms(uint32_t ms) { data_stall_ms_ = ms; }

  int32_t transfer_percent() const { return transfer_percent_; }
  uint64_t transferred_bytes() const { return transferred_bytes_; }

 protected:
  void ResetTransferredBytes() { transferred_bytes_ = 0; }

 private:
  // Sends `line` and waits: true for a positive reply within the wait. Otherwise the cause is
  // noted (with `secret` masked out of the reply) and false returned, as by the three below.
  bool Positive(const std::string& line, const std::string& secret = {});
  bool NotSent();
  bool NoReply(uint32_t waited_ms);
  bool Refused(const std::string& secret = {});
  void TraceReply();
  // The positive SIZE answer as a number; false when refused, late or not a number.
  bool RemoteSize(const std::string& name, uint64_t* size, bool* missing);
  // After the data of an upload went out: whether the server holds `size` bytes of `name`.
  bool ConfirmUpload(const std::string& name, uint64_t size);
  // Installs a fresh data channel, stopped at once when Abort came first.
  void InstallDataChannel(std::unique_ptr<CDTUChannel> channel);

  std::atomic<int32_t> transfer_percent_{0};
  std::atomic<uint64_t> transferred_bytes_{0};
  int data_mode_ = kPassiveMode;
  int system_type_ = kSystemOther;
  uint32_t data_stall_ms_ = kDataStallMs;
  std::atomic<bool> aborted_{false};  // set by Abort from any thread, cleared by Login

  // Abort reaches the channel from another thread; only the owning thread replaces it.
  std::mutex channel_mu_;
  std::unique_ptr<CDTUChannel> data_channel_;
};

// A number that is the whole text, in decimal, as a SIZE answer gives it.
bool ParseUnsigned(std::string_view text, uint64_t* value);
// The port of a PASV answer, "Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the last two of six
// fields from 0 to 255. False when any field is missing or out of range, or the port is 0.
bool ParsePasvPort(const std::string& text, uint16_t* port);

// Splits a remote path after its last "/" (or, failing that, its last "\"). False for an
// empty path or one that ends in a separator.
bool SplitRemotePath(const std::string& path, std::string* dir, std::string* name);

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_FTP_CLIENT_H_
