// Feeds arbitrary bytes, in reads of arbitrary sizes, to the virtual card as a host's
// connection or datagrams: the cutting into frames, the request decoder, the dispatch rules
// and every handler's reading of its payload. Each reply the card makes must pass the SDK's
// own checks, or the host would take a valid command for a lost one.
//
// Input: one byte of flags (bit 0: the session is logged in; bit 1: datagrams), one cutting the
// stream into reads, then the stream; or, for datagrams, each one after its 16-bit length
// (little-endian).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/led_packet.h"
#include "tests/fuzz/cardsim_card.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/cardsim/dispatch.h"

namespace {

using solvane::fuzz::Check;
namespace cardsim = solvane::cardsim;
namespace protocol = solvane::protocol;

class Host : public protocol::CLedPacket {
 public:
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kClient; }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }
};

void Answer(cardsim::CardState& state, cardsim::Session* session, const cardsim::Bytes& frame,
            cardsim::Transport transport) {
  cardsim::Request request;
  const uint16_t port = transport == cardsim::Transport::kTcp ? 5005 : 6007;
  if (!cardsim::DecodeRequest(frame, transport, port, "127.0.0.1", &request)) return;
  Check(request.payload.size() <= frame.size(), "a payload from inside the frame");
  (void)cardsim::JsonLine(request, "5a0e11ed00c0ffee0123456789abcdef");
  cardsim::Behaviour behaviour;
  const cardsim::Reply reply = cardsim::DecideReply(state, nullptr, request, session, &behaviour);
  if (reply.kind == cardsim::Reply::Kind::kSilent || reply.kind == cardsim::Reply::Kind::kClose) {
    return;
  }
  const cardsim::Bytes out = cardsim::ReplyFrame(request, reply, state.controller_type, 1);
  std::vector<uint8_t> decoded(out.size() + 1);
  uint32_t n = 0;
  Host host;
  const protocol::FrameFault fault = request.long_frame ? host.UnpackLongFrame(out, decoded, &n)
                                                        : host.UnpackFrame(out, decoded, &n);
  Check(fault == protocol::FrameFault::kNone, "the card's reply passes the host's checks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  solvane::fuzz::Reader in(data, size);
  const uint8_t flags = in.Byte();
  const size_t read_size = 1 + in.Byte() % 128;
  cardsim::CardState state = solvane::fuzz::DemoCardState();
  cardsim::Session session;
  session.logged_in = (flags & 1) != 0;
  const bool datagrams = (flags & 2) != 0;
  if (datagrams) {
    while (!in.empty()) {
      const std::span<const uint8_t> datagram = in.Take(in.Le16());
      Answer(state, nullptr, cardsim::Bytes(datagram.begin(), datagram.end()),
             cardsim::Transport::kUdp);
    }
    return 0;
  }
  cardsim::Bytes pending, frame;
  std::span<const uint8_t> stream = in.Rest();
  while (!stream.empty()) {
    const size_t n = std::min(read_size, stream.size());
    pending.insert(pending.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    stream = stream.subspan(n);
    while (cardsim::NextFrame(pending, &frame)) {
      Check(frame.size() >= 2 && frame.front() == protocol::kStartFlag &&
                frame.back() == protocol::kEndFlag,
            "a frame from start flag to end flag");
      Answer(state, &session, frame, cardsim::Transport::kTcp);
    }
  }
  return 0;
}
