#include "tessel/page_writer.h"

#include <utility>

namespace tessel {

PageWriter::PageWriter(Save save) : save_(std::move(save)), thread_([this] { Run(); }) {}

PageWriter::~PageWriter() {
  {
    std::unique_lock lock(mu_);
    WaitIdle(lock);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// The wait lasts as long as writing one page's file: no other bound applies to it.
bool PageWriter::WaitIdle(std::unique_lock<std::mutex>& lock) {
  cv_.wait(lock, [&] { return image_ == nullptr; });
  return ok_;
}

bool PageWriter::Write(cairo_surface_t* image, int page) {
  {
    std::unique_lock lock(mu_);
    if (!WaitIdle(lock)) return false;
    image_ = image;
    page_ = page;
  }
  cv_.notify_all();
  return true;
}

bool PageWriter::Finish() {
  std::unique_lock lock(mu_);
  return WaitIdle(lock);
}

void PageWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return image_ != nullptr || stop_; });
    if (image_ == nullptr) return;  // stopped
    cairo_surface_t* image = image_;
    const int page = page_;
    lock.unlock();
    const bool ok = save_(image, page);
    lock.lock();
    ok_ = ok_ && ok;
    image_ = nullptr;
    cv_.notify_all();
  }
}

}  // namespace tessel
