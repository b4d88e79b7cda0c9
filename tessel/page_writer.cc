#include "tessel/page_writer.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tessel {

PageWriter::PageWriter(Save save, int threads) : save_(std::move(save)) {
  threads_.reserve(static_cast<size_t>(std::max(threads, 1)));
  try {
    for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {  // no more threads to be had: those there are write all
    if (threads_.empty()) throw;
  }
}

PageWriter::~PageWriter() {
  Finish();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool PageWriter::Busy(cairo_surface_t* image) const {
  return std::find(writing_.begin(), writing_.end(), image) != writing_.end() ||
         std::any_of(queue_.begin(), queue_.end(), [&](const auto& q) { return q.first == image; });
}

bool PageWriter::Write(cairo_surface_t* image, int page) {
  {
    std::lock_guard lock(mu_);
    if (!ok_) return false;
    queue_.emplace_back(image, page);
  }
  cv_.notify_all();
  return true;
}

// Each wait lasts as long as writing the pages handed over before: no other bound applies to it.
bool PageWriter::Wait(cairo_surface_t* image) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !Busy(image); });
  return ok_;
}

bool PageWriter::Finish() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queue_.empty() && writing_.empty(); });
  return ok_;
}

void PageWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || stop_; });
    if (queue_.empty()) return;  // stopped
    const auto [image, page] = queue_.front();
    queue_.pop_front();
    bool ok = false;
    if (ok_) {  // after a failure the pages still queued are dropped
      writing_.push_back(image);
      lock.unlock();
      try {
        ok = save_(image, page);
      } catch (...) {  // out of memory, say: the page fails, the host's process stays up
      }
      lock.lock();
      writing_.erase(std::find(writing_.begin(), writing_.end(), image));
    }
    ok_ = ok_ && ok;
    cv_.notify_all();
  }
}

}  // namespace tessel
