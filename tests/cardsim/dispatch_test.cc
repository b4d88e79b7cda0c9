// The virtual card's reading of the frames a host sends.
#include "tools/cardsim/dispatch.h"

#include <gtest/gtest.h>

#include "solvane/protocol/frame_layout.h"
#include "tests/support/scripted_peer.h"

namespace solvane::cardsim {
namespace {

// A short frame that needs no escaping: its header is zero but for the body length, so the
// header check equals that length, and a body of zeros has the CRC-16 0.
Bytes ZeroFrame(uint8_t body_length, size_t size) {
  Bytes frame(size, 0);
  frame.front() = protocol::kStartFlag;
  frame[23] = body_length;
  frame[27] = body_length;
  frame.back() = protocol::kEndFlag;
  return frame;
}

// A frame whose checked body ended before the command code used to count as a request, with
// its code read from past the end of the frame.
TEST(DecodeRequest, RefusesABodyTooShortToHoldACommand) {
  const struct {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"no body at all", ZeroFrame(0, 29)},
      {"group and code without the payload length", ZeroFrame(2, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request request;
    EXPECT_FALSE(DecodeRequest(c.frame, Transport::kTcp, 5005, "127.0.0.1", &request));
  }

  testing::ScriptedPeer host;
  Bytes frame(64);
  uint32_t n = 0;
  const uint8_t volume[] = {7};
  ASSERT_TRUE(host.PackFrame(3, 17, volume, frame, &n));
  frame.resize(n);
  Request request;
  ASSERT_TRUE(DecodeRequest(frame, Transport::kTcp, 5005, "127.0.0.1", &request));
  EXPECT_EQ(3, request.group);
  EXPECT_EQ(17, request.code);
  EXPECT_EQ(Bytes{7}, request.payload);
}

}  // namespace
}  // namespace solvane::cardsim
