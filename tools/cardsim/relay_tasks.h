// Relay tasks: in server mode the host leaves files on an FTP relay and names them in a task
// document there; the card fetches the document and what it lists into its working storage on a
// worker thread of the task's own, answers how far it got, and stops when told to.
#ifndef SOLVANE_TOOLS_CARDSIM_RELAY_TASKS_H_
#define SOLVANE_TOOLS_CARDSIM_RELAY_TASKS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/cardsim/handlers.h"
#include "tools/cardsim/relay_client.h"

namespace solvane::cardsim {

// What a task notification (4/16) says.
struct TaskNotice {
  RelayAccount relay;
  uint32_t document_size = 0;
  std::string document_path;  // "/task/<id>.xml"
};

// How the card misbehaves with its tasks, set by a test. Read as the tasks go, so a change
// applies to running tasks too.
struct TaskScript {
  // A task's progress never passes this percent: it waits there, answering it, until the script
  // changes, the task is cancelled or the card stops.
  std::optional<int> stall_at_percent = std::nullopt;
  // Once a task's progress passes this percent, the card drops its server connection (once per
  // task) and connects again as usual; the download carries on meanwhile.
  std::optional<int> drop_connection_at_percent = std::nullopt;
  // Each download from the relay at most this fast (from the next file on); 0 is no limit.
  uint64_t download_bytes_per_second = 0;
};

struct RelayTask {
  enum class State { kRunning, kDone, kFailed, kCancelled };
  uint32_t id = 0;
  std::string type;  // "batch" or "sch", once the document is read
  State state = State::kRunning;
  int percent = 0;      // what 4/20 answers
  std::string storage;  // the working storage when the task was notified
  // Card-side paths under the storage's "miravoqt" folder ("/lists/ab12.xml"), each stored
  // once it arrived whole with the size the task gave it.
  std::vector<std::string> files;
  std::string failure;  // why the task failed; empty otherwise
};

// Every task of one card, kept until the card is destroyed (the latest per id). Thread-safe.
// The card's handlers call in with the card's lock held; the workers never hold the runner's
// lock while they take the card's (through `mutate`).
class TaskRunner {
 public:
  struct Hooks {
    // Runs a change of the card's state under the card's lock.
    std::function<void(const std::function<void(CardState&)>&)> mutate;
    std::function<void()> drop_connection;
  };

  // Downloads leave from `local_address`, the card's own.
  TaskRunner(std::string local_address, Hooks hooks);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Tasks are taken from Open on; Close cancels every download and joins the workers.
  void Open();
  void Close();

  // Registers the task and starts its worker without waiting for the network. A task whose id
  // is still running keeps running, and the notice is dropped. `storage_root` is the card's
  // storage tree and `storage` its working storage.
  void Start(const TaskNotice& notice, const std::string& storage_root, const std::string& storage);
  // 0 for a task the card has not heard of.
  int Percent(uint32_t id) const;
  void Cancel(uint32_t id);

  void SetScript(TaskScript script);
  std::vector<RelayTask> Tasks() const;
  // True once task `id` is in `state`; false after `timeout_ms`, or as soon as the task ended
  // in another state.
  bool WaitFor(uint32_t id, RelayTask::State state, uint32_t timeout_ms) const;

 private:
  struct Entry {
    RelayTask task;        // guarded by mu_
    bool dropped = false;  // guarded by mu_
    std::atomic<bool> cancel{false};
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  class Run;

  // Joins the workers that have finished; the caller holds mu_.
  void ReapLocked();
  bool KeepGoing(const Entry& entry) const;
  // Records `percent` (never lower than before, never 100 before the end) and drops the
  // connection when the script says so.
  void Report(Entry& entry, int percent);
  // Waits while the script holds tasks below `next_percent`; false when the task is to stop.
  bool HoldBefore(Entry& entry, int next_percent);
  // Ends the task: done when `failure` is empty, cancelled when it was cancelled, else failed.
  void Finish(Entry& entry, std::string failure);

  const std::string local_address_;
  const Hooks hooks_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<uint32_t, std::shared_ptr<Entry>> tasks_;  // guarded by mu_
  std::list<Worker> workers_;                         // guarded by mu_
  TaskScript script_;                                 // guarded by mu_
  bool open_ = false;                                 // guarded by mu_
  std::atomic<bool> closing_{false};
};

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_RELAY_TASKS_H_
