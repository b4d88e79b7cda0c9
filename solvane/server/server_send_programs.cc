#include "solvane/server/server_send_programs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/delivery/card_steps.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/ftp/ftp_task_client.h"
#include "solvane/platform/code_page.h"
#include "solvane/platform/tick.h"
#include "solvane/protocol/exchange.h"
#include "solvane/sdk/last_error.h"
#include "solvane/server/listener.h"
#include "solvane/server/task_commands.h"

namespace solvane::server {

namespace {

using delivery::JobHandle;
using delivery::JobKind;
using protocol::ExecuteCommand;

// The directories every program delivery puts its files under on the relay.
constexpr const char* kRelayDirectories[] = {"/lists", "/share", "/programs", "/task"};

// Tells the card about the task and follows its download; plays the new list unless a step
// failed. The outcome so far.
Result CardPart(ServerSendJob& job) {
  return RunSessionCommand(job.card_id, [&](CLedDevice& session) {
    if (Result r = NotifyTask(session, job.relay, job.task_relay_path, job.task_document_size);
        r != RESULT_OK) {
      return r;
    }
    if (job.card_percent >= 100) return Result{RESULT_OK};
    const Result outcome =
        FollowTaskProgress(session, job.task_id, {&job.cancel_requested, &job.card_percent});
    if (outcome == RESULT_OK) {
      (void)ExecuteCommand(session, 4, 37, {});
      (void)delivery::PlayList(session, job.list_file_name);
    }
    return outcome;
  });
}

// Files on a relay are named by their content, so deliveries of the same pictures to many
// cards share them; two jobs resuming one file at once would append into each other. One job
// uploads to a relay at a time, and the next finds what the first put there complete.
class RelayTurns {
 public:
  // False when the job was cancelled while it waited.
  bool Take(const std::string& relay, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (busy_.count(relay) == 0) {
        busy_.insert(relay);
        return true;
      }
      if (cancelled) return false;
      // Cancel reaches a waiting job only through its flag: look again now and then.
      free_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  void Give(const std::string& relay) {
    std::lock_guard lock(mu_);
    busy_.erase(relay);
    free_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable free_;
  std::set<std::string> busy_;  // guarded by mu_
};

RelayTurns& Relays() {
  static RelayTurns turns;
  return turns;
}

bool UploadToRelay(ServerSendJob& job) {
  const std::string relay = job.relay.address + ":" + std::to_string(job.relay.port);
  if (!Relays().Take(relay, job.cancel_requested)) return false;
  struct Turn {
    const std::string& relay;
    ~Turn() { Relays().Give(relay); }
  } turn{relay};
  return delivery::RunTransfers(job, job.relay.address, job.relay.port, job.relay.user,
                                job.relay.password);
}

Result RunServerSendJob(ServerSendJob& job) {
  const bool uploaded = UploadToRelay(job);
  Result outcome = RESULT_OK;
  if (uploaded && !job.cancel_requested) outcome = CardPart(job);
  if (!uploaded) outcome = RESULT_TRANSFER_INCOMPLETE;
  if (job.cancel_requested)
    outcome = sdk::Fail(RESULT_CANCELLED, "the host cancelled the send job");
  if (outcome != RESULT_OK) {
    // The clean-up: whatever it meets is no cause of the job's failure.
    sdk::Tolerated([&] {
      return RunSessionCommand(job.card_id, [](CLedDevice& session) {
        delivery::SendRestartPair(session);
        return Result{RESULT_OK};
      });
    });
  }
  std::error_code ignored;
  std::filesystem::remove(job.task_document, ignored);
  job.result = outcome;
  return outcome;
}

// Uploads in list order: directories first, then every file to its relay path, the task
// document last so the card never sees a task whose files are not all there.
Result QueueUploads(ftp::CFtpTaskClient& client, const std::vector<std::string>& program_names,
                    const composition::FileLists& lists) {
  for (const char* dir : kRelayDirectories) {
    if (!client.AddTask(nullptr, dir, ftp::kTaskMakeRemoteDir)) return RESULT_INVALID_ARGUMENT;
  }
  for (const std::string& name : program_names) {
    if (!client.AddTask(nullptr, "/programs/" + name, ftp::kTaskMakeRemoteDir)) {
      return RESULT_INVALID_ARGUMENT;
    }
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    const std::u16string local = platform::Utf8ToUtf16(lists.local[i].string());
    if (!client.AddTask(local.c_str(), lists.remote[i], ftp::kTaskUpload)) {
      return RESULT_INVALID_ARGUMENT;
    }
  }
  return RESULT_OK;
}

Result BatchFiles(const composition::FileLists& lists, std::vector<BatchFile>* files) {
  for (size_t i = 0; i < lists.size(); ++i) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(lists.local[i], error);
    if (error) {
      return sdk::Fail(RESULT_INTERNAL_ERROR, "cannot read the size of " + lists.local[i].string() +
                                                  ": " + error.message());
    }
    files->push_back({lists.remote[i], ProgramDestination(lists.remote[i]), size});
  }
  return RESULT_OK;
}

}  // namespace

Result SendProgramsThroughRelay(const uint8_t* card_id, uint32_t storage, const void* playlist,
                                const char16_t* working_dir, const Relay& relay,
                                JobHandle* handle) {
  if (card_id == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, "the card identifier is null");
  if (Result r = delivery::CheckSendArguments(storage, playlist, working_dir); r != RESULT_OK) {
    return r;
  }
  if (handle == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, "no place for the job handle");
  const std::filesystem::path dir = composition::LocalPath(working_dir);
  const CardId id = ToCardId(card_id);
  const std::string storage_name = delivery::StorageName(storage);

  std::string current;
  if (Result r = RunSessionCommand(
          id, [&](CLedDevice& s) { return delivery::ReadStorageKey(s, &current); });
      r != RESULT_OK) {
    return r;
  }
  if (current != storage_name) {
    const uint8_t index[] = {static_cast<uint8_t>(storage)};
    // The card restarts into the other storage: its session ends, and it connects again.
    if (Result r = RunSessionCommand(
            id, [&](CLedDevice& s) { return ExecuteCommand(s, 3, 18, index); },
            SessionEnding::kDropOnSuccess);
        r != RESULT_OK) {
      return r;
    }
    platform::SleepMillis(delivery::StorageSwitchWaitMillis());
  }

  composition::FileLists lists;
  std::vector<std::string> program_names;
  std::string list_file_name;
  if (Result r = delivery::WritePlaylist(playlist, std::nullopt, dir, &lists, &program_names,
                                         &list_file_name);
      r != RESULT_OK) {
    return r;
  }
  std::vector<BatchFile> files;
  if (Result r = BatchFiles(lists, &files); r != RESULT_OK) return r;
  uint64_t total = 0;
  for (const BatchFile& f : files) total += f.size;

  if (Result r = RunSessionCommand(id,
                                   [&](CLedDevice& s) {
                                     return total == 0 ? Result{RESULT_OK}
                                                       : delivery::CheckStorageSpace(
                                                             s, storage_name, total);
                                   });
      r != RESULT_OK) {
    return r;
  }

  auto job = std::make_unique<ServerSendJob>();
  job->kind = JobKind::kServer;
  job->client = std::make_unique<ftp::CFtpTaskClient>();
  if (Result r = QueueUploads(*job->client, program_names, lists); r != RESULT_OK) return r;
  // Only a check of the relay account: the worker logs in afresh.
  if (!job->client->Login(relay.address, relay.port, relay.user, relay.password, "")) {
    return RESULT_FTP_LOGIN_FAILED;
  }
  job->client->Quit();

  job->task_id = NextTaskId();
  job->task_relay_path = TaskRelayPath(job->task_id);
  const std::string document = BatchTaskDocument(job->task_id, relay, files);
  std::optional<std::filesystem::path> written = WriteTaskDocument(dir, job->task_id, document);
  if (!written) return RESULT_INTERNAL_ERROR;
  job->task_document = *written;
  job->task_document_size = static_cast<uint32_t>(document.size());
  const std::u16string local = platform::Utf8ToUtf16(written->string());
  if (!job->client->AddTask(local.c_str(), job->task_relay_path, ftp::kTaskUpload)) {
    return RESULT_INTERNAL_ERROR;
  }
  job->card_id = id;
  job->relay = relay;
  job->list_file_name = list_file_name;
  *handle = delivery::StartJob(std::move(job), [](delivery::SendJob& j) {
    return RunServerSendJob(static_cast<ServerSendJob&>(j));
  });
  return RESULT_OK;
}

Result DownloadProgress(JobHandle handle, int32_t* percent) {
  const bool live = delivery::WithLiveJob(handle, JobKind::kServer, [&](delivery::SendJob& j) {
    *percent = static_cast<ServerSendJob&>(j).card_percent;
  });
  return live ? RESULT_OK : RESULT_NO_SUCH_TASK;
}

}  // namespace solvane::server
