// Digests of the files delivered into a card's storage, taken as each one is closed after
// writing, so the play sequence's check finds most of them done while the upload still runs.
// The storage is watched through inotify. Any later change to a file (a write, a truncation, a
// rename, a removal) drops what was known of it, and every lookup first reads the changes
// already queued: a digest is handed out only for a file unchanged since it was taken.
#ifndef SOLVANE_TOOLS_CARDSIM_ARRIVAL_DIGESTS_H_
#define SOLVANE_TOOLS_CARDSIM_ARRIVAL_DIGESTS_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace solvane::cardsim {

class ArrivalDigests {
 public:
  ArrivalDigests() = default;
  ~ArrivalDigests();
  ArrivalDigests(const ArrivalDigests&) = delete;
  ArrivalDigests& operator=(const ArrivalDigests&) = delete;

  // Watches `root` and every folder in it or made in it later, taking digests on `threads`
  // threads. False when the system gives no watch: lookups then find nothing.
  bool Start(const std::filesystem::path& root, unsigned threads);
  void Stop();

  // The digest of `file` taken since its last change; nothing when none was.
  std::optional<std::string> Lookup(const std::filesystem::path& file);

 private:
  // Every change seen takes the next number, so a file removed and made again never meets a
  // digest taken of its earlier self.
  struct Known {
    uint64_t generation = 0;  // the number of its latest change
    uint64_t digest_generation = 0;
    std::string digest;
  };
  struct Job {
    std::string path;
    uint64_t generation = 0;
  };

  // Reads every queued event; the caller holds mu_.
  void DrainLocked();
  void WatchLocked(const std::filesystem::path& dir);
  // The generation of `path` a digest is being taken of, 0 for none; the caller holds mu_.
  uint64_t Hashing(const std::string& path) const;
  void EventLoop();
  void DigestLoop();

  std::mutex mu_;
  std::condition_variable work_;
  int fd_ = -1;             // set by Start and Stop under mu_, which lookups read it with
  int wake_[2] = {-1, -1};  // a pipe that ends the event loop's wait
  bool stopping_ = false;
  std::map<int, std::string> folders_;  // guarded by mu_: watch descriptor to folder
  uint64_t changes_ = 0;                // guarded by mu_
  std::map<std::string, Known> files_;  // guarded by mu_
  std::deque<Job> jobs_;                // guarded by mu_
  // The files digests are being taken of, with the generation each is of; `done_` tells when
  // one ends.
  std::map<std::string, uint64_t> hashing_;  // guarded by mu_
  std::condition_variable done_;
  std::thread events_;
  std::vector<std::thread> digesters_;
};

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_ARRIVAL_DIGESTS_H_
