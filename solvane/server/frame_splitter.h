// Cuts the byte stream of a card's connection into frames.
#ifndef SOLVANE_SERVER_FRAME_SPLITTER_H_
#define SOLVANE_SERVER_FRAME_SPLITTER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace solvane::server {

// The most bytes a connection holds while it waits for the end of a frame.
inline constexpr size_t kReceiveLimit = 65536;

// One frame runs from a start flag to the next end flag; escaping keeps both flags out of a
// frame's inside, so bytes outside such a pair are noise and dropped. Holds only the bytes of
// an unfinished frame, and never more than kReceiveLimit of them. One thread at a time.
class FrameSplitter {
 public:
  using FrameSink = std::function<void(std::span<const uint8_t> frame)>;

  // How many more bytes Feed may take now.
  size_t free_space() const { return kReceiveLimit - held_.size(); }
  size_t held() const { return held_.size(); }
  // Bytes thrown away because they filled the limit without an end flag.
  uint64_t discarded() const { return discarded_; }

  // Hands every complete frame of the held bytes followed by `incoming` to `sink`, in order,
  // and keeps what follows the last end flag. `incoming` must fit free_space().
  void Feed(std::span<const uint8_t> incoming, const FrameSink& sink);

 private:
  // Frames in `bytes`; returns how many leading bytes are consumed.
  static size_t Split(std::span<const uint8_t> bytes, const FrameSink& sink);

  std::vector<uint8_t> held_;
  uint64_t discarded_ = 0;
};

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_FRAME_SPLITTER_H_
