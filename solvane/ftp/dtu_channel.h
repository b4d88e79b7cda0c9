// CDTUChannel: one FTP data connection, moving one file or one listing.
#ifndef SOLVANE_FTP_DTU_CHANNEL_H_
#define SOLVANE_FTP_DTU_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/platform/event.h"
#include "solvane/platform/socket.h"

namespace solvane::ftp {

// Uploads move blocks of this size: one file read, one send and one progress update each.
// Larger than a classic 4 KiB block because per-send overhead caps loopback throughput there.
inline constexpr size_t kUploadBlockSize = 64 * 1024;
inline constexpr size_t kDownloadBlockSize = 4096;
inline constexpr size_t kListingBlockSize = 65536;
// A listing is held whole before it is cut into rows: a server may send no more than this.
inline constexpr size_t kListingLimit = 16u << 20;
// An upload that moves no byte for this long fails: a server that stopped reading would
// otherwise hold the sending thread for as long as it keeps the connection.
inline constexpr uint32_t kDataStallMs = 30000;

// A data connection that carries at most one transfer; Upload, Download and ReceiveListing
// close it when they finish. Used by the thread that owns the FTP client; Stop and the
// progress targets may be touched from other threads. The targets must outlive the channel.
class CDTUChannel {
 public:
  CDTUChannel() = default;
  virtual ~CDTUChannel() = default;
  CDTUChannel(const CDTUChannel&) = delete;
  CDTUChannel& operator=(const CDTUChannel&) = delete;

  virtual void Close() = 0;
  // Receives into `local` at `offset` until the server closes; true when offset plus the
  // bytes received equals `total`.
  virtual bool Download(const std::filesystem::path& local, uint64_t offset, uint64_t total);
  // Sends `local` from `offset` on. False when stopped, when a send fails, or when no block
  // went out for the stall bound; the percent target reads 100 afterwards in every case.
  virtual bool Upload(const std::filesystem::path& local, uint64_t offset);
  // Receives a LIST answer and cuts each line into up to eight fields and the rest. False,
  // with nothing added, when the connection fails before its end or the answer is larger than
  // kListingLimit.
  virtual bool ReceiveListing(std::vector<std::vector<std::string>>* rows);
  // A null argument leaves that target as it is.
  virtual void SetProgressTargets(std::atomic<int32_t>* percent, std::atomic<uint64_t>* bytes);

  // From any thread: fails the running transfer at once, a send or receive blocked in it
  // included (the data socket is shut down), and any transfer not yet started.
  void Stop();
  // Test hook: the bound of kDataStallMs.
  void set_stall_ms(uint32_t ms) { stall_ms_ = ms; }
  // Why the last Upload failed, in a few words. Owning thread only.
  const std::string& failure() const { return failure_; }

 protected:
  // Gives the channel its connected data socket (from the owning or the accept thread).
  void SetDataSocket(platform::Socket socket);
  void CloseDataSocket();

 private:
  // Polls for the data socket six times 50 ms, as an accept may still be under way.
  bool WaitForDataSocket();
  // Runs on a thread of its own while an upload sends: shuts the data socket down once the
  // upload has made no progress for the stall bound, until `done` is set.
  void WatchUpload(platform::Event* done);

  std::atomic<int32_t> own_percent_{0};
  std::atomic<uint64_t> own_bytes_{0};
  std::atomic<int32_t>* percent_ = &own_percent_;
  std::atomic<uint64_t>* bytes_ = &own_bytes_;
  std::atomic<bool> stopped_{false};
  std::atomic<uint32_t> stall_ms_{kDataStallMs};
  std::atomic<uint32_t> progress_tick_{0};  // when the running upload last sent a block
  std::atomic<bool> stalled_{false};        // set by the watchdog when it gave the upload up
  std::string failure_;                     // owning thread only

  std::mutex socket_mu_;
  platform::Socket data_socket_;  // guarded by socket_mu_ until WaitForDataSocket saw it
};

// The rows of a LIST answer, appended to `rows`: each line that is not blank, cut into at most
// eight space-separated fields and the rest of the line.
void ParseListing(std::string_view text, std::vector<std::vector<std::string>>* rows);

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_DTU_CHANNEL_H_
