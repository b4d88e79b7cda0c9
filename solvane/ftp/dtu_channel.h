// CDTUChannel: one FTP data connection, moving one file or one listing.
#ifndef SOLVANE_FTP_DTU_CHANNEL_H_
#define SOLVANE_FTP_DTU_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "solvane/platform/socket.h"

namespace solvane::ftp {

// Uploads move blocks of this size: one file read, one send and one progress update each.
// Larger than a classic 4 KiB block because per-send overhead caps loopback throughput there.
inline constexpr size_t kUploadBlockSize = 64 * 1024;
inline constexpr size_t kDownloadBlockSize = 4096;
inline constexpr size_t kListingBlockSize = 65536;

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
  // Sends `local` from `offset` on. False when stopped or a send fails; the percent target
  // reads 100 afterwards in every case.
  virtual bool Upload(const std::filesystem::path& local, uint64_t offset);
  // Receives a LIST answer and cuts each line into up to eight fields and the rest.
  virtual bool ReceiveListing(std::vector<std::vector<std::string>>* rows);
  // A null argument leaves that target as it is.
  virtual void SetProgressTargets(std::atomic<int32_t>* percent, std::atomic<uint64_t>* bytes);

  // Makes a running upload stop before its next block, and one not yet started fail at once.
  void Stop() { stopped_ = true; }

 protected:
  // Gives the channel its connected data socket (from the owning or the accept thread).
  void SetDataSocket(platform::Socket socket);
  void CloseDataSocket();

 private:
  // Polls for the data socket six times 50 ms, as an accept may still be under way.
  bool WaitForDataSocket();

  std::atomic<int32_t> own_percent_{0};
  std::atomic<uint64_t> own_bytes_{0};
  std::atomic<int32_t>* percent_ = &own_percent_;
  std::atomic<uint64_t>* bytes_ = &own_bytes_;
  std::atomic<bool> stopped_{false};

  std::mutex socket_mu_;
  platform::Socket data_socket_;  // guarded by socket_mu_ until WaitForDataSocket saw it
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_DTU_CHANNEL_H_
