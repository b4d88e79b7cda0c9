// How the bytes of a card's connection become frames, however the card's writes fall.
#include "solvane/server/frame_splitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace solvane::server {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the reads in order and gathers the frames cut from all of them. Each frame is copied
// inside the callback, so the comparison does not depend on how long the splitter keeps the bytes
// behind the span.
std::vector<Bytes> FeedAll(FrameSplitter& splitter, const std::vector<Bytes>& reads) {
  std::vector<Bytes> frames;
  for (const Bytes& read : reads) {
    splitter.Feed(read,
                  [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
  }
  return frames;
}

// The last column is what the splitter still holds after the final read. For {4, 0xA5, 1} that is
// 3: the stray 4 is not dropped at once but waits with the rest until an end flag comes.
TEST(FrameSplitter, CutsFramesWhereverTheReadsFall) {
  const Bytes a = {0xA5, 1, 2, 0x5A};
  const Bytes b = {0xA5, 3, 0x5A};
  const struct {
    const char* what;
    std::vector<Bytes> reads;
    std::vector<Bytes> frames;
    size_t held;
  } cases[] = {
      {"two frames in one read", {{0xA5, 1, 2, 0x5A, 0xA5, 3, 0x5A}}, {a, b}, 0},
      {"one frame in three reads", {{0xA5}, {1, 2}, {0x5A}}, {a}, 0},
      {"a frame and the start of the next", {{0xA5, 1, 2, 0x5A, 0xA5, 3}, {0x5A}}, {a, b}, 0},
      {"bytes before the start flag are dropped", {{7, 8, 0xA5, 1, 2, 0x5A}}, {a}, 0},
      {"a stray end flag is dropped", {{9, 0x5A, 0xA5, 3, 0x5A}}, {b}, 0},
      {"no end flag yet: everything waits", {{4, 0xA5, 1}}, {}, 3},
      {"a second start flag before the end belongs inside",
       {{0xA5, 0xA5, 3, 0x5A}},
       {{0xA5, 0xA5, 3, 0x5A}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh splitter for each case, or bytes held by one would run into the next.
    FrameSplitter splitter;
    EXPECT_EQ(c.frames, FeedAll(splitter, c.reads));
    EXPECT_EQ(c.held, splitter.held());
  }
}

// A card that sends garbage without end flags used to stall its session with a full buffer.
TEST(FrameSplitter, DiscardsAFullBufferWithoutAnEndFlagAndGoesOn) {
  FrameSplitter splitter;
  // The start flag and this junk make exactly kReceiveLimit bytes with no 0x5A among them, so the
  // buffer fills with nothing to cut.
  const Bytes junk(kReceiveLimit - 1, 0x11);
  EXPECT_TRUE(FeedAll(splitter, {{0xA5}, junk}).empty());
  EXPECT_EQ(0u, splitter.held());
  EXPECT_EQ(kReceiveLimit, splitter.discarded());
  EXPECT_EQ(kReceiveLimit, splitter.free_space());
  EXPECT_EQ((std::vector<Bytes>{{0xA5, 3, 0x5A}}), FeedAll(splitter, {{0xA5, 3, 0x5A}}));
}

TEST(FrameSplitter, TakesAFrameThatFillsTheWholeBuffer) {
  FrameSplitter splitter;
  // The filler is neither flag, so only the very last byte can end the frame. A full buffer must
  // therefore be searched for an end flag before it is discarded.
  Bytes frame(kReceiveLimit, 0x22);
  frame.front() = 0xA5;
  frame.back() = 0x5A;
  const auto frames = FeedAll(splitter, {Bytes(frame.begin(), frame.begin() + 100),
                                         Bytes(frame.begin() + 100, frame.end())});
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(frame, frames[0]);
  EXPECT_EQ(0u, splitter.discarded());
}

}  // namespace
}  // namespace solvane::server
