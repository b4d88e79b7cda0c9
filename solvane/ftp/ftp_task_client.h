// CFtpTaskClient: an FTP client with a queue of transfers, run front first.
#ifndef SOLVANE_FTP_FTP_TASK_CLIENT_H_
#define SOLVANE_FTP_FTP_TASK_CLIENT_H_

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/ftp/ftp_client.h"

namespace solvane::ftp {

enum TaskType : int32_t {
  kTaskUpload = 0,
  kTaskDownload = 1,
  kTaskMakeLocalDir = 2,
  kTaskMakeRemoteDir = 3,
};

// One queued transfer. Paths are held whole, however long.
struct TransferTask {
  bool overwrite = false;
  int32_t type = kTaskUpload;
  std::string remote_path;           // narrow text in the SDK's code page
  std::filesystem::path local_path;  // empty when the task has none
};

// A task is removed only once it succeeded, so a failed run can be repeated after a fresh
// Login and continues with the task that failed. AddTask and GetProgress may be called from
// any thread; Run belongs to the thread that logged in.
class CFtpTaskClient : public CFtpClient {
 public:
  CFtpTaskClient() = default;
  ~CFtpTaskClient() override;

  // Queues a task (overwrite false). Refused, with false, for an unknown type, a missing path
  // the type needs, and a remote path holding CR, LF or NUL (it could never be sent).
  // `local` is UTF-16 and may be null.
  bool AddTask(const char16_t* local, std::string_view remote, int32_t type);
  // Checks every upload source, then runs the queue while the connection lasts. True only when
  // the queue is empty at the end.
  bool Run();
  // The share of this run's tasks already done, and the current file's percent.
  void GetProgress(int32_t* task_percent, int32_t* transfer_percent) const;

  std::vector<TransferTask> Tasks() const;

 private:
  bool Execute(const TransferTask& task);

  mutable std::mutex mu_;
  std::deque<TransferTask> tasks_;  // guarded by mu_
  int32_t task_percent_ = 0;        // guarded by mu_
  int32_t task_count_ = 0;          // guarded by mu_
};

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_FTP_TASK_CLIENT_H_
