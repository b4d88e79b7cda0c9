// Feeds arbitrary bytes, in reads of arbitrary sizes, to what a card's connection in server
// mode reaches first: the frame splitter and the heartbeat reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "solvane/server/frame_splitter.h"
#include "solvane/server/heartbeat.h"

namespace {

class Codec : public solvane::protocol::CLedPacket {
 public:
  solvane::protocol::PeerKind GetKind() const override {
    return solvane::protocol::PeerKind::kServerSession;
  }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the stream is cut into reads.
  const size_t read_size = 1 + data[0] % 97;
  std::span<const uint8_t> stream(data + 1, size - 1);
  solvane::server::FrameSplitter splitter;
  Codec codec;
  while (!stream.empty()) {
    const size_t n = std::min({read_size, stream.size(), splitter.free_space()});
    splitter.Feed(stream.first(n), [&](std::span<const uint8_t> frame) {
      (void)solvane::server::ReadHeartbeat(codec, frame);
    });
    stream = stream.subspan(n);
  }
  return 0;
}
