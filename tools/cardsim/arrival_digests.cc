#include "tools/cardsim/arrival_digests.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "solvane/ftp/file_digest.h"

namespace solvane::cardsim {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
// Longer than any file takes to read: past it a lookup reads the file itself.
constexpr std::chrono::seconds kInFlightWait{30};

}  // namespace

ArrivalDigests::~ArrivalDigests() { Stop(); }

bool ArrivalDigests::Start(const fs::path& root, unsigned threads) {
  Stop();
  stopping_ = false;
  files_.clear();
  hashing_.clear();
  jobs_.clear();
  folders_.clear();
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  {
    std::lock_guard lock(mu_);  // lookups read fd_ under it
    fd_ = fd;
    WatchLocked(root);
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory(error)) WatchLocked(it->path());
    }
  }
  events_ = std::thread([this] { EventLoop(); });
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    digesters_.emplace_back([this] { DigestLoop(); });
  }
  return true;
}

void ArrivalDigests::Stop() {
  if (fd_ < 0) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  done_.notify_all();
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  events_.join();
  for (std::thread& t : digesters_) t.join();
  digesters_.clear();
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  std::lock_guard lock(mu_);
  ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> ArrivalDigests::Lookup(const fs::path& file) {
  std::unique_lock lock(mu_);
  if (fd_ < 0) return std::nullopt;
  DrainLocked();
  const std::string path = file.lexically_normal().string();
  auto it = files_.find(path);
  // A digest being taken of the file as it stands is waited for rather than taken twice.
  const auto deadline = std::chrono::steady_clock::now() + kInFlightWait;
  while (it != files_.end() && it->second.digest_generation != it->second.generation &&
         Hashing(path) == it->second.generation && !stopping_) {
    if (done_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    DrainLocked();
    it = files_.find(path);
  }
  if (it == files_.end() || it->second.digest_generation != it->second.generation) {
    return std::nullopt;
  }
  return it->second.digest;
}

uint64_t ArrivalDigests::Hashing(const std::string& path) const {
  const auto it = hashing_.find(path);
  return it == hashing_.end() ? 0 : it->second;
}

void ArrivalDigests::WatchLocked(const fs::path& dir) {
  const int wd = inotify_add_watch(fd_, dir.c_str(), kFolderEvents);
  if (wd >= 0) folders_[wd] = dir.lexically_normal().string();
}

void ArrivalDigests::DrainLocked() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Changes were lost: nothing known may be trusted.
        files_.clear();
        jobs_.clear();
        continue;
      }
      if ((event->mask & (IN_DELETE_SELF | IN_IGNORED)) != 0) {
        folders_.erase(event->wd);
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0) continue;
      const std::string path = (fs::path(folder->second) / event->name).string();
      if ((event->mask & IN_ISDIR) != 0) {
        // Files written into a folder before its watch came are digested when checked.
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) WatchLocked(path);
        continue;
      }
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        files_.erase(path);
        continue;
      }
      Known& known = files_[path];
      if ((event->mask & IN_CLOSE_WRITE) == 0 || known.generation == 0) {
        known.generation = ++changes_;
      }
      // A file moved into place (a download renamed once whole) is as good as closed.
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) {
        jobs_.push_back({path, known.generation});
        work_.notify_one();
      }
    }
  }
}

void ArrivalDigests::EventLoop() {
  pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    DrainLocked();
  }
}

void ArrivalDigests::DigestLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Changed again since it was closed: a later close brings it back.
      const auto it = files_.find(job.path);
      if (it == files_.end() || it->second.generation != job.generation) continue;
      hashing_[job.path] = job.generation;
    }
    std::optional<std::string> digest = ftp::TryFileDigest(job.path);
    std::lock_guard lock(mu_);
    if (Hashing(job.path) == job.generation) hashing_.erase(job.path);
    done_.notify_all();
    const auto it = files_.find(job.path);
    // A change while it was read shows as a later generation once drained, and then the
    // digest taken here is no longer handed out.
    if (digest && it != files_.end() && it->second.generation == job.generation) {
      it->second.digest = std::move(*digest);
      it->second.digest_generation = job.generation;
    }
  }
}

}  // namespace solvane::cardsim
