/*
 * Queues transfers and runs them in order through the inherited FTP operations. AddTask checks and
 * appends, while Run tests the upload sources, then executes the front task and removes it once it
 * has succeeded. The lock covers the queue and the progress counters but is released during a
 * transfer, so other threads can add tasks or read progress meanwhile.
 */
#include "solvane/ftp/ftp_task_client.h"

#include <algorithm>
#include <system_error>

#include "solvane/ftp/win_file.h"
#include "solvane/platform/code_page.h"
#include "solvane/sdk/last_error.h"

namespace solvane::ftp {

CFtpTaskClient::~CFtpTaskClient() { Close(); }

bool CFtpTaskClient::AddTask(const char16_t* local, std::string_view remote, int32_t type) {
  // The range test relies on the task types being numbered without gaps.
  if (type < kTaskUpload || type > kTaskMakeRemoteDir) return false;
  if (remote.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  TransferTask task;
  task.type = type;
  task.remote_path = std::string(remote);
  if (local != nullptr) task.local_path = platform::Utf16ToUtf8(local);
  const bool needs_local = type != kTaskMakeRemoteDir;
  const bool needs_remote = type != kTaskMakeLocalDir;
  if ((needs_local && task.local_path.empty()) || (needs_remote && task.remote_path.empty())) {
    return false;
  }
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  return true;
}

bool CFtpTaskClient::Execute(const TransferTask& task) {
  switch (task.type) {
    case kTaskUpload:
      return PutFile(task.local_path, task.remote_path, task.overwrite);
    case kTaskDownload:
      return GetFile(task.remote_path, task.local_path, task.overwrite);
    case kTaskMakeLocalDir: {
      std::error_code ignored;  // an existing directory is fine, and so is a failure
      // Creates the last path element only; its parents must already exist.
      std::filesystem::create_directory(task.local_path, ignored);
      return true;
    }
    case kTaskMakeRemoteDir:
      return MakeDir(task.remote_path);
    default:
      return false;
  }
}

bool CFtpTaskClient::Run() {
  ResetTransferredBytes();
  std::vector<std::filesystem::path> sources;
  {
    std::lock_guard lock(mu_);
    task_count_ = static_cast<int32_t>(tasks_.size());
    // Paths are copied so that the files are opened without the lock. Uploads queued after this
    // point miss the early check.
    for (const TransferTask& task : tasks_) {
      if (task.type == kTaskUpload) sources.push_back(task.local_path);
    }
  }
  for (const std::filesystem::path& source : sources) {
    CWinFile file;
    if (!file.Open(source, kFileOpenSharedRead)) {
      sdk::NoteCause("cannot read " + source.string() + ": " + file.error_text());
      return false;
    }
  }
  for (;;) {
    TransferTask task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) break;
      // With 4 tasks counted and 3 left, 1 is done and the result is 25 percent. Tasks added
      // during the run can make the queue longer than the count, hence the floor of 0; the divisor
      // of at least 1 covers a run that began empty.
      int32_t done = std::max(task_count_ - static_cast<int32_t>(tasks_.size()), 0);
      task_percent_ = done * 100 / std::max(task_count_, 1);
      task = tasks_.front();
    }
    if (!IsConnected()) {  // the server closed, or Abort: the rest stays queued
      // Tasks() takes mu_ itself, so the lock must not be held here.
      sdk::NoteCause(server() + " closed the connection with " + std::to_string(Tasks().size()) +
                     " transfers left");
      return false;
    }
    if (!Execute(task)) return false;
    std::lock_guard lock(mu_);
    // The front is still the task just executed, since AddTask only appends at the back.
    tasks_.pop_front();
  }
  std::lock_guard lock(mu_);
  task_percent_ = 100;
  return true;
}

void CFtpTaskClient::GetProgress(int32_t* task_percent, int32_t* transfer_percent) const {
  std::lock_guard lock(mu_);
  if (task_percent != nullptr) *task_percent = task_percent_;
  // The parameter hides the method of the same name, so this-> is required.
  if (transfer_percent != nullptr) *transfer_percent = this->transfer_percent();
}

std::vector<TransferTask> CFtpTaskClient::Tasks() const {
  std::lock_guard lock(mu_);
  return {tasks_.begin(), tasks_.end()};
}

}  // namespace solvane::ftp
