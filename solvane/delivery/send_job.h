// Send jobs: one delivery's FTP client and state, the registry of live jobs and the results of
// finished ones, and the worker threads that run them.
#ifndef SOLVANE_DELIVERY_SEND_JOB_H_
#define SOLVANE_DELIVERY_SEND_JOB_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "solvane/ftp/ftp_task_client.h"

namespace solvane::delivery {

using Result = int32_t;

// A job's handle: a number the registry issued, never an address, and never issued twice, so
// a host holding a stale handle can never reach a later job that took the old one's memory.
using JobHandle = uintptr_t;

// Direct-mode and server-mode jobs share the registry and its handle numbers; each family of
// exports reaches only its own kind.
enum class JobKind { kDirect, kServer };

// One delivery. Belongs to the registry; its worker is the only thread that runs its client's
// transfers, and the host's threads reach it only through the registry under the SDK-wide lock.
struct SendJob {
  virtual ~SendJob() = default;

  // Set at construction.
  JobKind kind = JobKind::kDirect;
  std::unique_ptr<ftp::CFtpTaskClient> client;
  std::string card_address;
  std::string list_file_name;
  // Written by the host's thread (cancel) and the worker (result), read by both.
  std::atomic<bool> cancel_requested{false};
  std::atomic<int32_t> result{0};
};

// How many finished jobs keep their final result for Net_GetSendResult.
inline constexpr size_t kFinishedResultsKept = 1024;

// Registers `job` and starts a worker that runs `work` on it; when `work` returns, its result
// becomes the job's final result and the job is freed. Returns the new handle.
JobHandle StartJob(std::unique_ptr<SendJob> job, std::function<Result(SendJob&)> work);

// 270 for a handle that is not a live job of `kind` (outputs untouched); otherwise the job's
// current result, with its task percent and current file percent written.
Result JobProgress(JobHandle handle, int32_t* task_percent, int32_t* file_percent,
                   JobKind kind = JobKind::kDirect);
// 270 when not live; otherwise asks the job to stop, aborts its running transfer, and 0.
Result CancelJob(JobHandle handle, JobKind kind = JobKind::kDirect);
// 0 and the final result of a finished job, 273 while it runs, 270 otherwise. A job that
// failed makes its cause the calling thread's last error.
Result FinalResult(JobHandle handle, int32_t* result, JobKind kind = JobKind::kDirect);
// Runs `use` on the live job of `kind` under the SDK-wide lock; false when there is none.
bool WithLiveJob(JobHandle handle, JobKind kind, const std::function<void(SendJob&)>& use);

// Cancels every live job and waits until all workers have ended and are joined. Runs when the
// library unloads; tests call it to end with nothing running.
void CancelAndJoinAll();

}  // namespace solvane::delivery

#endif  // SOLVANE_DELIVERY_SEND_JOB_H_
