// Work spread over threads: each index taken by whichever thread is free next.
#ifndef SOLVANE_UTIL_PARALLEL_H_
#define SOLVANE_UTIL_PARALLEL_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace solvane::util {

// Calls work(i, t) once for every index i below `count`, on up to `max_threads` threads (the
// calling one included) numbered t from 0, so that each thread can keep state of its own in slot
// t; returns when all are done. When the system gives no more threads, the ones there are take
// every index. `work` must not throw.
template <class Work>
void ForEachIndex(size_t count, size_t max_threads, Work&& work) {
  std::atomic<size_t> next{0};
  auto take = [&](size_t thread) {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i, thread);
  };
  const size_t threads = std::min(std::max<size_t>(max_threads, 1), count);
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(take, t);
  } catch (const std::system_error&) {
    // Out of threads: the helpers there are and this thread share the indexes.
  }
  take(0);
  for (std::thread& helper : helpers) helper.join();
}

// The threads a job of `count` independent pieces may use: one per core, at most `cap`.
inline size_t CoresFor(size_t count, size_t cap) {
  return std::min(
      {static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency())), cap, count});
}

}  // namespace solvane::util

#endif  // SOLVANE_UTIL_PARALLEL_H_
