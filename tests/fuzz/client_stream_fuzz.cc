// Feeds a card's TCP stream, in reads of arbitrary sizes, to the reassembly of a direct-mode
// command connection (what CClientPeer::Receive does with each read), and each reply it takes
// whole to the frame checks the exchanges run next.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "solvane/protocol/client_peer.h"
#include "solvane/protocol/frame_layout.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using solvane::fuzz::Check;
using solvane::protocol::ReplyProgress;

class Codec : public solvane::protocol::CLedPacket {
 public:
  solvane::protocol::PeerKind GetKind() const override {
    return solvane::protocol::PeerKind::kClient;
  }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace protocol = solvane::protocol;
  solvane::fuzz::Reader in(data, size);
  // The first byte cuts the stream into reads, the second sizes the receive buffer: small ones
  // reach the overflow that the full 64 KiB buffer hides behind long inputs.
  const size_t read_size = 1 + in.Byte() % 64;
  static constexpr size_t kBufferSizes[] = {2, 40, 300, protocol::kFrameBufferSize};
  const size_t buffer_size = kBufferSizes[in.Byte() % 4];
  std::span<const uint8_t> stream = in.Rest();

  std::vector<uint8_t> buffer(buffer_size);
  std::vector<uint8_t> decoded(protocol::kQueryDecodeSize);
  Codec codec;
  bool open = true;
  while (open && !stream.empty()) {
    // One Receive: reads until the reply is whole, dropped, or the connection is lost. A read
    // takes at most what the buffer has room for; the rest stays in the stream.
    size_t held = 0;
    for (;;) {
      if (stream.empty()) break;  // a time-out
      const size_t got = std::min({read_size, stream.size(), buffer.size() - held});
      std::copy_n(stream.begin(), got, buffer.begin() + static_cast<std::ptrdiff_t>(held));
      stream = stream.subspan(got);
      uint32_t length = 0;
      const ReplyProgress progress = protocol::AddReplyBytes(buffer, held, got, &length);
      if (progress == ReplyProgress::kIncomplete) {
        held += got;
        continue;
      }
      if (progress == ReplyProgress::kWhole) {
        Check(length >= 1 && length <= held + got, "a reply inside what arrived");
        Check(buffer[0] == protocol::kStartFlag, "a reply opens with the start flag");
        Check(std::find(buffer.begin(), buffer.begin() + length, protocol::kEndFlag) ==
                  buffer.begin() + length - 1,
              "a reply ends at its first end flag");
        const std::span<const uint8_t> reply(buffer.data(), length);
        uint32_t n = 0;
        (void)codec.UnpackFrame(reply, decoded, &n);
        (void)codec.UnpackLongFrame(reply, decoded, &n);
      }
      if (progress == ReplyProgress::kTooLarge) open = false;  // the peer closes the connection
      break;
    }
  }
  return 0;
}
