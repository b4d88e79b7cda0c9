/*
 * Runs one io_context on a fixed number of threads, at least one. A work guard keeps them waiting
 * while nothing is queued; Stop removes it, gives remaining work a limited time, then stops the
 * context and joins.
 */
#include "solvane/server/event_loop.h"

#include <algorithm>
#include <chrono>

#include "solvane/platform/tick.h"

namespace solvane::server {

EventLoop::EventLoop(unsigned threads)
    : thread_count_(std::max(threads, 1u)), context_(static_cast<int>(thread_count_)) {}

EventLoop::~EventLoop() { Stop(0); }

void EventLoop::Start() {
  if (!threads_.empty()) return;
  work_.emplace(context_.get_executor());
  for (unsigned i = 0; i < thread_count_; ++i) {
    threads_.emplace_back([this] { context_.run(); });
  }
}

void EventLoop::Stop(unsigned drain_ms) {
  if (threads_.empty()) return;
  // Without the guard the threads return as soon as nothing is left to do.
  work_.reset();
  const uint32_t began = platform::TickCount();
  // The context counts as stopped once it runs out of work, which ends the wait early. A drain of
  // 0 skips the wait.
  while (!context_.stopped() && platform::TickCount() - began < drain_ms) {
    platform::SleepMillis(1);
  }
  context_.stop();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

bool EventLoop::OnLoopThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](const std::thread& t) { return t.get_id() == self; });
}

}  // namespace solvane::server
