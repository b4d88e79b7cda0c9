// The few threads that serve every connection of a listener.
#ifndef SOLVANE_SERVER_EVENT_LOOP_H_
#define SOLVANE_SERVER_EVENT_LOOP_H_

#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace solvane::server {

namespace asio = boost::asio;

// Owns one io_context and its threads. Sessions hold the loop by shared_ptr, so that a session
// a command still uses after its listener closed never outlives the context its socket
// belongs to. Start, Stop and the destructor belong to the listener's owner; handlers never
// stop the loop they run on.
class EventLoop {
 public:
  explicit EventLoop(unsigned threads);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  asio::io_context& context() { return context_; }
  void Start();
  // Lets the handlers still queued run for up to `drain_ms`, then stops and joins the threads.
  void Stop(unsigned drain_ms);
  bool OnLoopThread() const;

 private:
  const unsigned thread_count_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_EVENT_LOOP_H_
