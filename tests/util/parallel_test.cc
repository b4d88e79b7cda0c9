#include "solvane/util/parallel.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace solvane::util {
namespace {

// Every index is worked once, whatever the thread count, and a thread's slot is below the
// number of threads that can run.
TEST(ForEachIndex, WorksEveryIndexOnceOnNumberedThreads) {
  for (size_t count : {0u, 1u, 7u, 1000u}) {
    for (size_t threads : {0u, 1u, 3u, 64u}) {
      SCOPED_TRACE(std::to_string(count) + " on " + std::to_string(threads));
      std::vector<std::atomic<int>> seen(count);
      std::atomic<size_t> highest_slot{0};
      ForEachIndex(count, threads, [&](size_t i, size_t slot) {
        ++seen[i];
        for (size_t h = highest_slot; slot > h && !highest_slot.compare_exchange_weak(h, slot);) {
        }
      });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(1, seen[i]) << i;
      if (count > 0) {
        EXPECT_LT(highest_slot, std::max<size_t>(threads, 1));
      }
    }
  }
}

}  // namespace
}  // namespace solvane::util
