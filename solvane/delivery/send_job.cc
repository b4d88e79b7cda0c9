#include "solvane/delivery/send_job.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "solvane.h"

#include "solvane/platform/trace.h"
#include "solvane/sdk/last_error.h"
#include "solvane/sdk/lifecycle.h"

namespace solvane::delivery {

namespace {

// Live jobs, the results of finished ones, and the threads of workers that have ended but are
// not joined yet (a thread cannot join itself). Every member is guarded by the SDK-wide lock.
class Registry {
 public:
  // Touching the SDK-wide lock first makes it outlive the registry at exit.
  Registry() : mu_(sdk::SdkLock()) {}
  // The library is unloading: no worker may run past this point.
  ~Registry() { CancelAndJoin(); }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  JobHandle Start(std::unique_ptr<SendJob> job, std::function<Result(SendJob&)> work) {
    JoinEnded();
    std::lock_guard lock(mu_);
    const JobHandle handle = next_handle_++;
    Entry& entry = live_[handle];
    entry.job = std::move(job);
    SendJob* raw = entry.job.get();
    entry.thread = std::thread([this, handle, raw, work = std::move(work)] {
      // The job's causes are noted on this thread; its owner reads them with the result.
      sdk::CauseScope scope;
      platform::Trace("solvane: send job " + std::to_string(handle) + " to " + raw->card_address +
                      " started");
      const Result result = work(*raw);
      std::string cause = result != RESULT_OK ? scope.CauseOf(result) : std::string();
      platform::Trace("solvane: send job " + std::to_string(handle) +
                      " ended: " + sdk::ResultName(result) + (cause.empty() ? "" : ": " + cause));
      Finish(handle, result, std::move(cause));
    });
    return handle;
  }

  template <class Use>
  bool WithLive(JobHandle handle, JobKind kind, Use&& use) {
    std::lock_guard lock(mu_);
    auto it = live_.find(handle);
    if (it == live_.end() || it->second.job->kind != kind) return false;
    use(*it->second.job);
    return true;
  }

  Result Final(JobHandle handle, int32_t* result, std::string* cause, JobKind kind) {
    std::lock_guard lock(mu_);
    if (auto it = live_.find(handle); it != live_.end()) {
      return it->second.job->kind == kind ? RESULT_PENDING : RESULT_NO_SUCH_TASK;
    }
    auto it = finished_.find(handle);
    if (it == finished_.end() || it->second.kind != kind) return RESULT_NO_SUCH_TASK;
    *result = it->second.result;
    *cause = it->second.cause;
    return RESULT_OK;
  }

  void CancelAndJoin() {
    {
      std::unique_lock lock(mu_);
      for (auto& [handle, entry] : live_) {
        entry.job->cancel_requested = true;
        entry.job->client->Abort();
      }
      // Every wait inside a worker is bounded, so this ends.
      ended_cv_.wait(lock, [this] { return live_.empty(); });
    }
    JoinEnded();
  }

 private:
  struct Entry {
    std::unique_ptr<SendJob> job;
    std::thread thread;
  };

  void Finish(JobHandle handle, Result result, std::string cause) {
    std::unique_ptr<SendJob> job;
    {
      std::lock_guard lock(mu_);
      auto it = live_.find(handle);
      job = std::move(it->second.job);
      ended_.push_back(std::move(it->second.thread));
      live_.erase(it);
      finished_[handle] = {job->kind, result, std::move(cause)};
      finished_order_.push_back(handle);
      if (finished_order_.size() > kFinishedResultsKept) {
        finished_.erase(finished_order_.front());
        finished_order_.pop_front();
      }
      ended_cv_.notify_all();
    }
    // No host call can reach the job any more: its client closes outside the lock.
    job.reset();
  }

  void JoinEnded() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mu_);
      ended.swap(ended_);
    }
    for (std::thread& t : ended) t.join();
  }

  std::mutex& mu_;
  std::condition_variable_any ended_cv_;
  JobHandle next_handle_ = 0x5e000001;
  std::map<JobHandle, Entry> live_;
  struct Finished {
    JobKind kind;
    Result result;
    std::string cause;  // why it failed, "" when it succeeded
  };
  std::map<JobHandle, Finished> finished_;
  std::deque<JobHandle> finished_order_;
  std::vector<std::thread> ended_;
};

Registry& Jobs() {
  static Registry registry;
  return registry;
}

}  // namespace

JobHandle StartJob(std::unique_ptr<SendJob> job, std::function<Result(SendJob&)> work) {
  return Jobs().Start(std::move(job), std::move(work));
}

Result JobProgress(JobHandle handle, int32_t* task_percent, int32_t* file_percent, JobKind kind) {
  Result result = RESULT_NO_SUCH_TASK;
  Jobs().WithLive(handle, kind, [&](SendJob& job) {
    job.client->GetProgress(task_percent, file_percent);
    result = job.result;
  });
  return result;
}

Result CancelJob(JobHandle handle, JobKind kind) {
  const bool found = Jobs().WithLive(handle, kind, [](SendJob& job) {
    job.cancel_requested = true;
    job.client->Abort();
  });
  return found ? RESULT_OK : RESULT_NO_SUCH_TASK;
}

Result FinalResult(JobHandle handle, int32_t* result, JobKind kind) {
  std::string cause;
  const Result r = Jobs().Final(handle, result, &cause, kind);
  // The job failed on its worker; the thread that reads the failure gets its cause.
  if (r == RESULT_OK && *result != RESULT_OK) sdk::SetLastError(std::move(cause));
  return r;
}

bool WithLiveJob(JobHandle handle, JobKind kind, const std::function<void(SendJob&)>& use) {
  return Jobs().WithLive(handle, kind, use);
}

void CancelAndJoinAll() { Jobs().CancelAndJoin(); }

}  // namespace solvane::delivery
