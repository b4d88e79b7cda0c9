/*
 * Runs each relay task on its own thread. Start files an Entry and spawns a worker, whose Run
 * fetches and checks the XML document, then downloads the files it lists or builds a screen
 * schedule, and hands the outcome to Finish. Progress goes through HoldBefore and Report into the
 * entry under mu_, where Percent, Tasks and WaitFor read it. Cancelling and closing are atomic
 * flags that the worker polls from its transfer callbacks and waits. Open has to come before
 * Start, or the task is recorded as failed at once.
 */
#include "tools/cardsim/relay_tasks.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace solvane::cardsim {

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// Task documents are a few kilobytes; a notice of more is not taken into memory.
constexpr uint32_t kMaxDocumentBytes = 16u << 20;
constexpr auto kHoldPoll = std::chrono::milliseconds(100);

template <class Number>
bool ParseNumber(const std::string& text, Number max, Number* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  // The whole text must be used up: "12x" stops at the x, and "+5" does not parse. A number above
  // `max` has already been written to `*value`, so callers must not use it after false.
  return !text.empty() && ec == std::errc() && ptr == end && *value <= max;
}

// "/task/123.xml" names task 123.
std::optional<uint32_t> TaskIdOf(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".xml") != 0) return std::nullopt;
  uint32_t id = 0;
  if (!ParseNumber(name.substr(0, name.size() - 4), std::numeric_limits<uint32_t>::max(), &id)) {
    return std::nullopt;
  }
  return id;
}

// An absolute path that cannot leave the tree it is put under.
bool SafePath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find("..") == std::string::npos &&
         path.find('\\') == std::string::npos && path.find('\0') == std::string::npos;
}

std::optional<std::string> Attribute(const pt::ptree& node, const char* name) {
  const auto value = node.get_optional<std::string>(std::string("<xmlattr>.") + name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Below 100 until every byte is there.
int PercentOf(uint64_t bytes, uint64_t total) {
  if (total == 0 || bytes >= total) return total == 0 ? 0 : 100;
  // Multiplying first is exact, but would overflow for a huge total, so there the total is divided
  // instead. That rounds the divisor down and can yield 100 too early, which the cap below turns
  // into 99. 999 of 1000 bytes gives 99 as well.
  const uint64_t percent = total <= std::numeric_limits<uint64_t>::max() / 100
                               ? bytes * 100 / total
                               : bytes / (total / 100);
  return static_cast<int>(std::min<uint64_t>(percent, 99));
}

// "HH:MM" on a 24-hour clock.
bool IsClockTime(const std::string& text) {
  unsigned hours = 0, minutes = 0;
  // The length check makes both fields two digits: "07:30" passes, "7:30" fails on length and
  // "24:00" on the hour bound.
  return text.size() == 5 && text[2] == ':' && ParseNumber(text.substr(0, 2), 23u, &hours) &&
         ParseNumber(text.substr(3, 2), 59u, &minutes);
}

// One file to fetch. `size` is the most that Download accepts and also the file's share of the
// batch's progress.
struct Para {
  RelayAccount relay;
  std::string source;       // on the relay
  std::string destination;  // under the storage's miravoqt folder
  uint64_t size = 0;
};

// The para's relay and paths, or why it cannot be fetched.
std::string ReadPara(const pt::ptree& node, Para* para) {
  const auto ip = Attribute(node, "ip"), port = Attribute(node, "port");
  const auto user = Attribute(node, "user"), password = Attribute(node, "pwd");
  const auto source = Attribute(node, "srcurl"), dest = Attribute(node, "desturl");
  const auto size = Attribute(node, "size");
  if (!ip || !port || !user || !password || !source || !dest || !size) {
    return "a para lacks one of ip, port, user, pwd, srcurl, desturl, size";
  }
  const std::optional<platform::Ipv4> address = platform::ParseIpv4(*ip);
  uint16_t port_number = 0;
  // ParseNumber checks only the upper bound, so port 0 needs its own test.
  if (!address || !ParseNumber(*port, uint16_t{65535}, &port_number) || port_number == 0) {
    return "a para names no relay: " + *ip + " port " + *port;
  }
  if (!ParseNumber(*size, std::numeric_limits<uint64_t>::max(), &para->size)) {
    return *source + " has no size: " + *size;
  }
  const size_t slash = source->rfind('/');
  // SafePath goes first: it insists on a leading slash, so `slash` is a real index by the second
  // test, which refuses a source that ends in a slash and so names no file.
  if (!SafePath(*source) || slash + 1 == source->size()) return "refused path " + *source;
  if (!dest->empty() && !SafePath(*dest)) return "refused destination " + *dest;
  para->relay = {*address, port_number, *user, *password};
  para->source = *source;
  if (dest->empty()) {
    para->destination = *source;
  } else {
    // The destination is a folder that receives the source's last segment: "/lists/" and
    // "/pub/ab12.xml" give "/lists/ab12.xml". A bare "/" strips to nothing and gives "/ab12.xml".
    std::string dir = *dest;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    para->destination = dir + source->substr(slash);
  }
  return "";
}

}  // namespace

// One task's work, on its worker thread.
class TaskRunner::Run {
 public:
  Run(TaskRunner& runner, std::shared_ptr<Entry> entry, TaskNotice notice, std::string root,
      std::string storage)
      : runner_(runner),
        entry_(std::move(entry)),
        notice_(std::move(notice)),
        root_(std::move(root)),
        storage_(std::move(storage)),
        client_(runner.local_address_) {}

  // Work returns an empty string on success and the reason otherwise; Finish turns that into the
  // task's final state.
  void operator()() { runner_.Finish(*entry_, Work()); }

 private:
  std::string Work() {
    std::string text;
    if (std::string e = FetchDocument(&text); !e.empty()) return e;
    pt::ptree document;
    try {
      std::istringstream in(text);
      pt::read_xml(in, document);
    } catch (const pt::xml_parser_error& e) {
      return "the task document does not parse: " + e.message();
    }
    const auto root = document.get_child_optional("tasks");
    if (!root) return "the task document holds no tasks";
    // These point into `document`, which lives until Work returns and so outlasts Batch and
    // Schedule.
    std::vector<const pt::ptree*> tasks;
    std::string type;
    for (const auto& [name, node] : *root) {
      if (name != "task") continue;
      const std::string id = Attribute(node, "id").value_or("");
      // Compared as text, so "007" does not match task 7. The id is read without the lock because
      // it is set before the worker starts and not changed after.
      if (id != std::to_string(entry_->task.id)) {
        return "the document's task " + id + " is not task " + std::to_string(entry_->task.id);
      }
      const std::string this_type = Attribute(node, "type").value_or("");
      if (!type.empty() && this_type != type) return "the document mixes task types";
      type = this_type;
      tasks.push_back(&node);
    }
    if (tasks.empty()) return "the task document holds no task";
    {
      // Tasks may be copying the entry from another thread. The type is stored before it is
      // judged, so an unknown one can be seen too.
      std::lock_guard lock(runner_.mu_);
      entry_->task.type = type;
    }
    if (type == "batch") return Batch(tasks);
    if (type == "sch") return Schedule(tasks);
    return "unknown task type " + type;
  }

  bool KeepGoing() const { return runner_.KeepGoing(*entry_); }
  std::string Stopped() const { return entry_->cancel ? "cancelled" : "the card stopped"; }

  std::string FetchDocument(std::string* text) {
    const uint32_t size = notice_.document_size;
    if (size > kMaxDocumentBytes) return "a task document of " + std::to_string(size) + " bytes";
    if (!SafePath(notice_.document_path)) return "refused path " + notice_.document_path;
    bool too_large = false;
    const std::string error = client_.Fetch(
        notice_.relay, notice_.document_path,
        [&](std::span<const uint8_t> bytes) {
          // Each accepted piece fits in what is left, so the subtraction cannot wrap. With 100
          // bytes notified and 90 held, a piece of 10 passes and one of 11 aborts.
          if (bytes.size() > size - text->size()) {
            too_large = true;
            return false;
          }
          text->append(bytes.begin(), bytes.end());
          return true;
        },
        [this] { return KeepGoing(); });
    // Fetch says just "stopped" whichever callback aborted it, so the causes known here are
    // checked before its own message.
    if (!KeepGoing()) return Stopped();
    if (too_large) return "the task document is larger than the notified " + std::to_string(size);
    if (!error.empty()) return error;
    if (text->size() != size) {
      return "the task document is " + std::to_string(text->size()) + " bytes, not the notified " +
             std::to_string(size);
    }
    return "";
  }

  std::string Batch(const std::vector<const pt::ptree*>& tasks) {
    if (root_.empty()) return "the card has no storage tree";
    if (storage_.empty()) return "no working storage: the key work_path_at is not set";
    // Every para is checked before anything is fetched, so a refused one leaves nothing behind.
    std::vector<Para> paras;
    uint64_t total = 0;
    for (const pt::ptree* task : tasks) {
      for (const auto& [name, node] : *task) {
        if (name != "para") continue;
        Para para;
        if (std::string e = ReadPara(node, &para); !e.empty()) return e;
        // Keeps `total` within 64 bits, and with it `done + got` in Download, since no file may
        // exceed its declared size.
        if (para.size > std::numeric_limits<uint64_t>::max() - total) return "sizes overflow";
        total += para.size;
        paras.push_back(std::move(para));
      }
    }
    const fs::path base = fs::path(root_) / storage_ / "miravoqt";
    uint64_t done = 0;
    for (const Para& para : paras) {
      if (std::string e = Download(para, base, done, total); !e.empty()) return e;
      done += para.size;
      // Held to the end of this iteration only; the next Download takes mu_ itself and would
      // deadlock if it were still held.
      std::lock_guard lock(runner_.mu_);
      entry_->task.files.push_back(para.destination);
    }
    // A batch that lists no para has met no hold yet, so a stall below 100 catches it here.
    return runner_.HoldBefore(*entry_, 100) ? "" : Stopped();
  }

  // Into a partial file beside the destination, renamed once whole and of the right size.
  std::string Download(const Para& para, const fs::path& base, uint64_t done, uint64_t total) {
    const fs::path target = base / para.destination.substr(1);
    fs::path partial = target;
    partial += ".part";
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (error || !out) return "cannot write " + para.destination;
    uint64_t rate = 0;
    {
      std::lock_guard lock(runner_.mu_);
      rate = runner_.script_.download_bytes_per_second;
    }
    uint64_t got = 0;
    bool too_large = false;
    const auto began = std::chrono::steady_clock::now();
    const std::string fetch_error = client_.Fetch(
        para.relay, para.source,
        [&](std::span<const uint8_t> bytes) {
          if (bytes.size() > para.size - got) {
            too_large = true;
            return false;
          }
          // The hold is asked about the percent this piece would reach, before it is written. With
          // a stall at 50 and 495 of 1000 bytes in, a piece of 20 would make 51, so it waits.
          // Blocking here blocks curl as well, keep_going included, which is why both waits check
          // for a stop themselves.
          if (!runner_.HoldBefore(*entry_, PercentOf(done + got + bytes.size(), total)) ||
              !Throttle(began, got + bytes.size(), rate)) {
            return false;
          }
          out.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
          got += bytes.size();
          runner_.Report(*entry_, PercentOf(done + got, total));
          return static_cast<bool>(out);
        },
        [this] { return KeepGoing(); });
    // Closing flushes what is still buffered; a failure there shows in the stream state, which is
    // tested before the rename.
    out.close();
    std::string why;
    if (!KeepGoing()) {
      why = Stopped();
    } else if (too_large) {
      why = para.source + " is larger than the " + std::to_string(para.size) +
            " bytes the task gives it";
    } else if (!fetch_error.empty()) {
      why = fetch_error;
    } else if (!out) {
      why = "cannot write " + para.destination;
    } else if (got != para.size) {
      why = para.source + " is " + std::to_string(got) + " bytes, not the " +
            std::to_string(para.size) + " the task gives it";
    } else {
      // Both names are in one folder, so the rename stays on one file system and replaces an older
      // file of that name.
      fs::rename(partial, target, error);
      if (error) why = "cannot store " + para.destination;
    }
    if (!why.empty()) fs::remove(partial, error);
    return why;
  }

  // Waits until `bytes` since `began` are within `rate` bytes per second (0: no limit). Done
  // here, not by curl: its own limit lets a fast relay's data through at once.
  bool Throttle(std::chrono::steady_clock::time_point began, uint64_t bytes, uint64_t rate) {
    if (rate == 0) return KeepGoing();
    // Counted from the start of the file, not from the last piece: at 1000 bytes per second, 2500
    // bytes are due after 2.5 s. Time lost in a stall is therefore caught up afterwards at full
    // speed.
    const auto due =
        began +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
    while (KeepGoing() && std::chrono::steady_clock::now() < due) {
      // Short naps, so that a cancel or a close is noticed within about 10 ms.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          due - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
    }
    return KeepGoing();
  }

  // The whole schedule, replacing the one before.
  std::string Schedule(const std::vector<const pt::ptree*>& tasks) {
    std::string schedule;
    for (const pt::ptree* task : tasks) {
      const std::string time = Attribute(*task, "sch_start_time").value_or("");
      const std::string status = task->get<std::string>("para.<xmlattr>.ScreenStatus", "");
      if (!IsClockTime(time)) return "not a time of day: " + time;
      if (status != "0" && status != "1") return "not a screen status: " + status;
      // Gives for example "07:30=1;22:00=0". An invalid entry returns before the card's state is
      // touched, so the previous schedule stays.
      schedule += (schedule.empty() ? "" : ";") + time + "=" + status;
    }
    if (!runner_.HoldBefore(*entry_, 100)) return Stopped();
    // mu_ must be free here: mutate takes the card's lock, while handlers that hold that lock call
    // in and wait for mu_.
    runner_.hooks_.mutate([&](CardState& state) { state.keys["ScreenSchedule"] = schedule; });
    return "";
  }

  TaskRunner& runner_;
  // Shared, because Start may file a newer entry under the same id while this worker is still
  // returning.
  const std::shared_ptr<Entry> entry_;
  const TaskNotice notice_;
  const std::string root_;
  const std::string storage_;
  RelayClient client_;
};

TaskRunner::TaskRunner(std::string local_address, Hooks hooks)
    : local_address_(std::move(local_address)), hooks_(std::move(hooks)) {}

TaskRunner::~TaskRunner() { Close(); }

void TaskRunner::Open() {
  std::lock_guard lock(mu_);
  closing_ = false;
  open_ = true;
}

void TaskRunner::Close() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    closing_ = true;
    // Taken out under the lock but joined without it, since the workers need mu_ to finish. A
    // worker may also be waiting for the card's lock in mutate, so the caller must not hold that
    // one.
    workers.swap(workers_);
  }
  changed_.notify_all();
  for (Worker& w : workers) w.thread.join();
}

void TaskRunner::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->finished) {
      it->thread.join();  // past its last use of the lock: it only returns now
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRunner::Start(const TaskNotice& notice, const std::string& storage_root,
                       const std::string& storage) {
  const std::optional<uint32_t> id = TaskIdOf(notice.document_path);
  {
    std::lock_guard lock(mu_);
    ReapLocked();
    // A path without an id is filed under 0, where its failure shows in Tasks.
    std::shared_ptr<Entry>& slot = tasks_[id.value_or(0)];
    if (slot != nullptr && slot->task.state == RelayTask::State::kRunning) return;
    // A fresh entry rather than a reset one clears the percent, the cancel flag and `dropped`, and
    // leaves the old one to a worker that may still hold it.
    slot = std::make_shared<Entry>();
    slot->task.id = id.value_or(0);
    slot->task.storage = storage;
    if (!open_ || !id) {
      slot->task.state = RelayTask::State::kFailed;
      slot->task.failure = !open_ ? "the card stopped" : "no task id in " + notice.document_path;
    } else {
      auto finished = std::make_shared<std::atomic<bool>>(false);
      // All but the runner is captured by value, since the caller's references may be gone when
      // the thread runs. The Run and its FTP handle are destroyed before `finished` is set, so
      // joining in ReapLocked is brief.
      workers_.push_back(
          {std::thread([this, entry = slot, notice, storage_root, storage, finished] {
             Run(*this, entry, notice, storage_root, storage)();
             *finished = true;
           }),
           finished});
    }
  }
  changed_.notify_all();
}

int TaskRunner::Percent(uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  return it == tasks_.end() ? 0 : it->second->task.percent;
}

void TaskRunner::Cancel(uint32_t id) {
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    // Only asks for the stop: the state stays kRunning until the worker notices and Finish records
    // it. A task that has already ended keeps its state.
    it->second->cancel = true;
  }
  changed_.notify_all();
}

void TaskRunner::SetScript(TaskScript script) {
  {
    std::lock_guard lock(mu_);
    script_ = script;
  }
  changed_.notify_all();
}

std::vector<RelayTask> TaskRunner::Tasks() const {
  std::lock_guard lock(mu_);
  std::vector<RelayTask> tasks;
  for (const auto& [id, entry] : tasks_) tasks.push_back(entry->task);
  return tasks;
}

bool TaskRunner::WaitFor(uint32_t id, RelayTask::State state, uint32_t timeout_ms) const {
  std::unique_lock lock(mu_);
  bool ended_otherwise = false;
  const bool reached = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    auto it = tasks_.find(id);
    // An unknown id keeps waiting, as Start may yet register it and notifies when it does.
    if (it == tasks_.end()) return false;
    const RelayTask::State now = it->second->task.state;
    ended_otherwise = now != state && now != RelayTask::State::kRunning;
    return now == state || ended_otherwise;
  });
  return reached && !ended_otherwise;
}

// Must not lock mu_: HoldBefore calls it with the lock held, the transfer callbacks without.
bool TaskRunner::KeepGoing(const Entry& entry) const { return !closing_ && !entry.cancel; }

void TaskRunner::Report(Entry& entry, int percent) {
  bool drop = false;
  {
    std::lock_guard lock(mu_);
    entry.task.percent = std::max(entry.task.percent, std::min(percent, 99));
    const auto& at = script_.drop_connection_at_percent;
    // Strictly above: a drop at 50 fires at 51. One at 99 cannot fire here, as the percent is
    // capped at 99, and is left to Finish.
    drop = at && entry.task.percent > *at && !entry.dropped;
    entry.dropped = entry.dropped || drop;
  }
  if (drop) hooks_.drop_connection();
}

bool TaskRunner::HoldBefore(Entry& entry, int next_percent) {
  std::unique_lock lock(mu_);
  // The script is read anew on each pass, because wait_for releases mu_ and SetScript may change
  // it meanwhile.
  while (script_.stall_at_percent && next_percent > *script_.stall_at_percent) {
    if (!KeepGoing(entry)) return false;
    // Shows the stall value even when pieces jump over it: at 30, with the next piece reaching 60
    // and a stall at 50, the task answers 50.
    entry.task.percent = std::max(entry.task.percent, std::clamp(*script_.stall_at_percent, 0, 99));
    changed_.wait_for(lock, kHoldPoll);
  }
  return KeepGoing(entry);
}

void TaskRunner::Finish(Entry& entry, std::string failure) {
  bool drop = false;
  {
    std::lock_guard lock(mu_);
    const auto& at = script_.drop_connection_at_percent;
    // Catches tasks that never passed the mark in Report, such as a schedule, which reports no
    // progress. A mark of 100 cannot be passed, so it never drops.
    drop = failure.empty() && at && *at < 100 && !entry.dropped;
    entry.dropped = entry.dropped || drop;
  }
  // Before the task shows as done, as the connection would go down while the last bytes land.
  if (drop) hooks_.drop_connection();
  {
    std::lock_guard lock(mu_);
    // Cancel wins even over success: one that arrives after the last file was stored still ends
    // the task as kCancelled.
    if (entry.cancel) {
      entry.task.state = RelayTask::State::kCancelled;
    } else if (failure.empty()) {
      entry.task.state = RelayTask::State::kDone;
      // The one place that records 100; Report and HoldBefore both stop at 99.
      entry.task.percent = 100;
    } else {
      entry.task.state = RelayTask::State::kFailed;
      entry.task.failure = std::move(failure);
    }
  }
  changed_.notify_all();
}

}  // namespace solvane::cardsim
