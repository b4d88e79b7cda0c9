// Feeds arbitrary bytes to every decoder a card's reply reaches: the short and long frame
// checks and the three exchanges' reading of replies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "solvane/protocol/exchange.h"
#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/led_packet.h"

namespace {

// A transport whose one reply is the fuzzer's input.
class OneReply : public solvane::protocol::CLedPacket {
 public:
  OneReply(const uint8_t* data, size_t size) : reply_(data, data + size) {}
  solvane::protocol::PeerKind GetKind() const override {
    return solvane::protocol::PeerKind::kClient;
  }
  int32_t Send(std::span<const uint8_t>) override { return 0; }
  bool Receive(std::span<uint8_t> buffer, uint32_t* length, uint32_t) override {
    if (reply_.size() > buffer.size()) return false;
    std::copy(reply_.begin(), reply_.end(), buffer.begin());
    *length = static_cast<uint32_t>(reply_.size());
    return true;
  }
  bool IsOpen() const override { return true; }

 private:
  std::vector<uint8_t> reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OneReply peer(data, size);
  std::vector<uint8_t> out(size + 1);
  uint32_t n = 0;
  (void)peer.UnpackFrame({data, size}, out, &n);
  (void)peer.UnpackLongFrame({data, size}, out, &n);
  uint8_t answer[16];
  uint32_t length = 0;
  (void)solvane::protocol::ExecuteCommand(peer, 3, 17, {});
  (void)solvane::protocol::ExecuteQuery(peer, 3, 16, {}, answer, &length);
  (void)solvane::protocol::ExecuteLongCommand(peer, 0, {});
  return 0;
}
