/*
 * Checks, with no real card, which commands a screen size change and a restart send and how the
 * replies become results. Replies are queued on a ScriptedPeer before the call; afterwards
 * SentCommands decodes the frames the peer captured, and the list is compared with the expected
 * one in order. Size limits and control payload layouts are tested directly, without a peer. The
 * restart wait outlives a single test, so tests that set it to 0 put 13000 back.
 */
#include "solvane/device/card_sequences.h"

#include <string>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/device/control_payloads.h"
#include "solvane/device/screen_limits.h"
#include "solvane/protocol/frame_layout.h"
#include "tests/support/scripted_peer.h"

namespace solvane::device {
namespace {

using testing::Bytes;
using testing::ScriptedPeer;
namespace f = protocol::short_frame;

struct Sent {
  uint8_t group, code;
  Bytes payload;
  bool operator==(const Sent&) const = default;
};

// The payload length is two bytes, low byte first: 0x61 0x00 means 97. Exactly that many bytes are
// copied, so whatever follows the payload in the frame stays out of the comparison.
std::vector<Sent> SentCommands(const ScriptedPeer& peer) {
  std::vector<Sent> out;
  for (const Bytes& frame : peer.sent()) {
    Bytes raw = testing::Decode(frame);
    size_t n = raw[f::kPayloadLength] | raw[f::kPayloadLength + 1] << 8;
    out.push_back({raw[f::kGroup], raw[f::kCode],
                   Bytes(raw.begin() + f::kPayload, raw.begin() + f::kPayload + n)});
  }
  return out;
}

// One zero byte and 48 pairs of 0xFF 0x00, 1 + 48 * 2 = 97 bytes, the length command 3/5 carries.
Bytes FullBrightness() {
  Bytes b = {0};
  for (int i = 0; i < 48; ++i) b.insert(b.end(), {0xFF, 0x00});
  return b;
}

// Uses the same payload function as the sequence, so these tests prove which sizes are sent, not
// how their bytes are laid out.
Bytes Size(uint16_t w, uint16_t h, uint16_t ew, uint16_t eh) {
  auto p = ScreenSizePayload(w, h, ew, eh);
  return Bytes(p.begin(), p.end());
}

TEST(ScreenLimits, EffectiveSizesAndRefusals) {
  const struct {
    uint16_t type;
    int16_t width, height;
    bool accepted;
    uint16_t effective_width, effective_height;
  } cases[] = {
      {0x0358, 100, 50, true, 128, 64},      {0x0658, 130, 200, true, 160, 200},
      {0x0658, 160, 200, true, 160, 200},    {0x0158, 384, 384, true, 384, 384},
      {0x0158, 385, 384, false, 0, 0},       {0x0158, 63, 100, false, 0, 0},
      {0x0458, 1920, 480, true, 1920, 1080}, {0x0458, 1920, 481, false, 0, 0},
      {0x0258, 64, 257, false, 0, 0},        {0x0758, 4080, 1016, true, 4096, 1016},
      {0x0358, -1, 100, false, 0, 0},        {0x1258, 5000, 3000, true, 5000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    uint16_t ew = 0, eh = 0;
    ASSERT_EQ(c.accepted, EffectiveScreenSize(c.type, c.width, c.height, &ew, &eh));
    // The effective size is compared only for accepted rows. On 0x0458, 1920x480 is accepted as
    // 1920x1080, while 481 rows are refused.
    if (c.accepted) {
      EXPECT_EQ(c.effective_width, ew);
      EXPECT_EQ(c.effective_height, eh);
    }
  }
}

class ScreenSizeSequence : public ::testing::Test {
 protected:
  void SetUp() override { SetRestartWaitMillis(0); }
  void TearDown() override { SetRestartWaitMillis(13000); }

  // Acknowledges every command.
  void AckAll(ScriptedPeer& peer, int n) {
    for (int i = 0; i < n; ++i) peer.QueueReply(testing::ShortReply(0, protocol::kReplyAck, {}));
  }

  // These go out before the size is checked, so even a refused size has sent them.
  const std::vector<Sent> kPrelude = {{10, 1, {0}}, {129, 17, {}}, {128, 3, {}}};
};

TEST_F(ScreenSizeSequence, RestartingModelGetsTheRoundedSizeThenARestart) {
  ScriptedPeer peer;
  peer.set_controller_type(0x0358);
  // One acknowledgement per expected command: three for the prelude, then 3/21, 3/5, 11/3 and the
  // restart 5/4.
  AckAll(peer, 7);
  EXPECT_EQ(RESULT_OK, SetScreenSizeSequence(peer, 100, 50));
  std::vector<Sent> expected = kPrelude;
  expected.push_back({3, 21, Size(100, 50, 128, 64)});
  expected.push_back({3, 5, FullBrightness()});
  expected.push_back({11, 3, {0x00, 0x04, 0x00}});
  expected.push_back({5, 4, {1}});
  EXPECT_EQ(expected, SentCommands(peer));
}

TEST_F(ScreenSizeSequence, SmallModelResumesInsteadOfRestarting) {
  ScriptedPeer peer;
  peer.set_controller_type(0x0158);
  AckAll(peer, 10);
  EXPECT_EQ(RESULT_OK, SetScreenSizeSequence(peer, 384, 384));
  std::vector<Sent> expected = kPrelude;
  expected.push_back({3, 21, Size(384, 384, 384, 384)});
  expected.push_back({3, 5, FullBrightness()});
  expected.push_back({11, 3, {0x00, 0x04, 0x00}});
  // From here the sequence differs from the restarting model: 11/7, then 10/1, 129/16 and 128/4
  // take the place of 5/4.
  expected.push_back({11, 7, {0, 0}});
  expected.push_back({10, 1, {1}});
  expected.push_back({129, 16, {}});
  expected.push_back({128, 4, {}});
  EXPECT_EQ(expected, SentCommands(peer));
}

TEST_F(ScreenSizeSequence, OutOfLimitsStopsAfterThePrelude) {
  ScriptedPeer peer;
  peer.set_controller_type(0x0158);
  AckAll(peer, 3);
  EXPECT_EQ(RESULT_BAD_SCREEN_SIZE, SetScreenSizeSequence(peer, 385, 384));
  EXPECT_EQ(kPrelude, SentCommands(peer));
}

TEST_F(ScreenSizeSequence, UnknownModelIsToldTheRequestedSizeAndRefused) {
  ScriptedPeer peer;  // controller type never learned: 0xFFFE
  AckAll(peer, 6);
  EXPECT_EQ(RESULT_REFUSED, SetScreenSizeSequence(peer, 200, 100));
  std::vector<Sent> sent = SentCommands(peer);
  ASSERT_EQ(6u, sent.size());
  // With no known model there is no rounding, so the requested size is sent as the effective size
  // too.
  EXPECT_EQ((Sent{3, 21, Size(200, 100, 200, 100)}), sent[3]);
}

TEST_F(ScreenSizeSequence, AFailingStepEndsTheSequenceWithItsCode) {
  ScriptedPeer peer;
  peer.set_controller_type(0x0358);
  AckAll(peer, 1);
  // The reason is read low byte first, 0x21 0x00 giving 0x21, and nothing is sent after the
  // refused second command.
  peer.QueueReply(testing::ShortReply(0, protocol::kReplyNak, {0x21, 0x00}));
  EXPECT_EQ(0x21, SetScreenSizeSequence(peer, 100, 50));
  EXPECT_EQ(2u, peer.sent().size());
}

TEST(RestartCard, MapsItsReplies) {
  SetRestartWaitMillis(0);
  // A reason of 0x05 0x01 becomes 0x0105, and a zero reason becomes RESULT_REFUSED. Under any code
  // but the two reply codes, the same bytes are not read as a reason.
  const struct {
    const char* what;
    Bytes reply;
    protocol::Result result;
  } cases[] = {
      {"acknowledged", testing::ShortReply(5, protocol::kReplyAck, {}), RESULT_OK},
      {"refused with a reason", testing::ShortReply(5, protocol::kReplyNak, {0x05, 0x01}), 0x0105},
      {"refused without a reason", testing::ShortReply(5, protocol::kReplyNak, {0, 0}),
       RESULT_REFUSED},
      {"another code", testing::ShortReply(5, 0x33, {0x05, 0x01}), RESULT_UNEXPECTED_REPLY},
      {"no reply", {}, RESULT_NO_REPLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    if (c.reply.empty()) {
      peer.QueueSilence();
    } else {
      peer.QueueReply(c.reply);
    }
    EXPECT_EQ(c.result, RestartCard(peer, 0));
    EXPECT_EQ((std::vector<Sent>{{5, 4, {0}}}), SentCommands(peer));
  }
  // There is no fixture here to restore the wait. EXPECT failures do not leave the test, so this
  // line still runs after a mismatch.
  SetRestartWaitMillis(13000);
}

TEST(ControlPayloads, ByteLayouts) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, while the payload holds 2026 as 0xEA 0x07
  // and December as 12.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 19;
  t.tm_min = 5;
  t.tm_sec = 59;
  t.tm_wday = 2;
  auto clock = ClockPayload(t);
  EXPECT_EQ((Bytes{0xEA, 0x07, 12, 22, 19, 5, 59, 2}), Bytes(clock.begin(), clock.end()));

  auto server = ServerModePayload(*platform::ParseIpv4("10.1.2.3"), static_cast<uint16_t>(70000));
  Bytes expected(29, 0);
  expected[0] = 1;
  expected[1] = 10, expected[2] = 1, expected[3] = 2, expected[4] = 3;
  expected[5] = 0x70, expected[6] = 0x11;  // 70000 kept to 16 bits: 4464
  expected[15] = 20;
  EXPECT_EQ(expected, Bytes(server.begin(), server.end()));

  auto lock = ProgramLockPayload(0x7F, 0xBEEF);
  EXPECT_EQ((Bytes{0x7F, 2, 0, 0, 0xEF, 0xBE}), Bytes(lock.begin(), lock.end()));
}

}  // namespace
}  // namespace solvane::device
