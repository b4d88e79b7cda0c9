#include "solvane/server/frame_splitter.h"

#include <algorithm>

#include "solvane/protocol/frame_layout.h"

namespace solvane::server {

namespace {
// An idle card should cost little: a buffer that grew for one large frame is given back.
constexpr size_t kKeptCapacity = 4096;
}  // namespace

size_t FrameSplitter::Split(std::span<const uint8_t> bytes, const FrameSink& sink) {
  size_t consumed = 0;
  while (consumed < bytes.size()) {
    const auto rest = bytes.subspan(consumed);
    const auto end = std::find(rest.begin(), rest.end(), protocol::kEndFlag);
    if (end == rest.end()) break;
    const auto start = std::find(rest.begin(), end, protocol::kStartFlag);
    if (start != end) sink(std::span<const uint8_t>(start, end + 1));
    consumed += static_cast<size_t>(end - rest.begin()) + 1;
  }
  return consumed;
}

void FrameSplitter::Feed(std::span<const uint8_t> incoming, const FrameSink& sink) {
  incoming = incoming.first(std::min(incoming.size(), free_space()));
  if (held_.empty()) {
    const size_t consumed = Split(incoming, sink);
    held_.assign(incoming.begin() + static_cast<std::ptrdiff_t>(consumed), incoming.end());
  } else {
    held_.insert(held_.end(), incoming.begin(), incoming.end());
    const size_t consumed = Split(held_, sink);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(consumed));
  }
  // A full buffer without an end flag can never finish a frame: start afresh rather than
  // stall the connection.
  if (held_.size() >= kReceiveLimit) {
    discarded_ += held_.size();
    held_.clear();
  }
  if (held_.empty() && held_.capacity() > kKeptCapacity) held_.shrink_to_fit();
}

}  // namespace solvane::server
