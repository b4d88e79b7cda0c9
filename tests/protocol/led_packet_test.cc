/*
 * Checks the frame format itself: how short and long frames are packed, escaped, sent in slices
 * and unpacked again, and which fault is reported for a damaged one. Packing builds the header,
 * the checks and the body, then escapes flag bytes; unpacking reverses this and checks the
 * lengths, the header check and the CRC. The sequence counter is shared by all peers, and each
 * packed frame takes a number from it, so tests that compare exact bytes or sizes set it first.
 * Damage is done to the decoded frame, which is then escaped again, so that the fault found is the
 * one intended.
 */
#include "solvane/protocol/led_packet.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/sequence.h"
#include "solvane/util/bytes.h"
#include "solvane/util/crc.h"
#include "tests/support/scripted_peer.h"

namespace solvane::protocol {
namespace {

using testing::Bytes;
using testing::ScriptedPeer;

// The buffer has the full size of a short frame and is cut to the length written. A failure to
// pack is reported here, and the caller goes on with what is left.
Bytes Pack(CLedPacket& peer, uint8_t group, uint8_t code, const Bytes& payload) {
  Bytes out(kFrameBufferSize);
  uint32_t n = 0;
  EXPECT_TRUE(peer.PackFrame(group, code, payload, out, &n));
  out.resize(n);
  return out;
}

Bytes PackLong(CLedPacket& peer, uint8_t code, const Bytes& payload) {
  // The size of a long frame depends on its payload, so the buffer is computed instead of fixed.
  Bytes out(LongFrameBufferSize(payload.size()));
  uint32_t n = 0;
  EXPECT_TRUE(peer.PackLongFrame(long_frame::kGroupDynamic, code, payload, out, &n));
  out.resize(n);
  return out;
}

// Bytes worked out by hand from the frame layout: group 3, code 17, payload A5 5A 07,
// controller type unknown, sequence 0x1234. The payload's flag bytes travel escaped.
TEST(PackFrame, BuildsTheExactShortFrame) {
  ScriptedPeer peer;
  SetNextSequenceNumber(0x1234);
  // Byte 23 holds the body length 7: group, code, two length bytes and three payload bytes. Byte
  // 27, 0x2D, is the XOR of bytes 1 to 26. In the payload A5 travels as A6 02 and 5A as 5B 02, so
  // three bytes become five.
  const Bytes expected = {0xA5, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0xFE, 0xFF, 0x02,
                          0x00, 0x34, 0x12, 0x00, 0x81, 0x96, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x07, 0x00, 0x1F, 0x00, 0x2D, 0x03, 0x11,
                          0x03, 0x00, 0xA6, 0x02, 0x5B, 0x02, 0x07, 0x5A};
  EXPECT_EQ(expected, Pack(peer, 3, 17, {0xA5, 0x5A, 0x07}));
}

TEST(PackLongFrame, BuildsTheExactLongFrame) {
  ScriptedPeer peer;
  SetNextSequenceNumber(0x0102);
  // The long form has four-byte lengths and a four-byte CRC. The body length is 8: group 0x82,
  // code, four length bytes and two payload bytes. The payload's 5B travels as 5B 01.
  const Bytes expected = {0xA5, 0x01, 0x00, 0x00, 0x00, 0x05, 0x02, 0xFE, 0xFF, 0x02, 0x00,
                          0x02, 0x01, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x45, 0x56, 0xDC, 0xAF, 0x82,
                          0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x5B, 0x01, 0x5A};
  EXPECT_EQ(expected, PackLong(peer, 0, {0x01, 0x5B}));
}

TEST(PackFrame, MarksBroadcastFramesAndCarriesTheControllerType) {
  ScriptedPeer broadcast(PeerKind::kBroadcast);
  broadcast.set_controller_type(0x0358);
  Bytes raw = testing::Decode(Pack(broadcast, 2, 8, Bytes(260, 0)));
  // The flag comes from the kind of peer, not from an argument of the call: the client peer below
  // packs the same group and code with 0 here.
  EXPECT_EQ(1, raw[short_frame::kBroadcastFlag]);
  EXPECT_EQ(0x0358, util::GetLe16(&raw[short_frame::kControllerType]));
  ScriptedPeer client;
  EXPECT_EQ(0, testing::Decode(Pack(client, 2, 8, {}))[short_frame::kBroadcastFlag]);
}

// Whole patterns are added until there are at least n bytes, then the excess is cut: 999 bytes of
// a six-byte pattern are 167 copies less three bytes. The pattern must not be empty, or the loop
// would not end.
Bytes Repeated(size_t n, std::initializer_list<uint8_t> pattern) {
  Bytes b;
  while (b.size() < n) b.insert(b.end(), pattern);
  b.resize(n);
  return b;
}

// The fixed part of a short frame is 33 bytes: 32 before the payload and the end flag. The largest
// zero payload gives 65503 + 33 = 65536 with no room for a single escape, and 32751 start flags
// give 2 * 32751 + 33 = 65535, which leaves room for one.
TEST(PackFrame, RoundTripsPayloads) {
  const struct {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"empty", {}},
      {"all start flags", Bytes(1000, 0xA5)},
      {"flags and escapes mixed", Repeated(999, {0xA5, 0xA6, 0x5A, 0x5B, 0x01, 0x02})},
      {"largest zero payload (escapes to exactly 65536 bytes)", Bytes(65503, 0)},
      {"largest start-flag payload", Bytes(32751, 0xA5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    // With a fixed number the header check is the same in every run. A changing one could turn
    // into a flag value, whose escape would push the largest zero payload over the limit.
    SetNextSequenceNumber(7);
    Bytes frame = Pack(peer, 1, 1, c.payload);
    Bytes out(kFrameBufferSize);
    uint32_t n = 0;
    ASSERT_EQ(FrameFault::kNone, peer.UnpackFrame(frame, out, &n));
    ASSERT_EQ(c.payload.size() + short_frame::kOverhead, n);
    EXPECT_EQ(c.payload, Bytes(out.begin() + short_frame::kPayload,
                               out.begin() + short_frame::kPayload + c.payload.size()));
  }
}

TEST(PackFrame, AllStartFlagsTravelAsTwiceTheirLength) {
  ScriptedPeer peer;
  SetNextSequenceNumber(7);
  Bytes header_only = Pack(peer, 1, 1, {});
  SetNextSequenceNumber(7);
  Bytes frame = Pack(peer, 1, 1, Bytes(100, 0xA5));
  // The same header (the body length and checks aside), then 200 escaped payload bytes.
  EXPECT_GE(frame.size(), header_only.size() + 200);
  EXPECT_EQ(0xA5, frame.front());
  EXPECT_EQ(0x5A, frame.back());
  // Inside a frame the two flag values appear only in escaped form, so a receiver can find the
  // start and the end by looking for them.
  EXPECT_EQ(1, std::count(frame.begin(), frame.end(), 0xA5));
  EXPECT_EQ(1, std::count(frame.begin(), frame.end(), 0x5A));
}

TEST(PackFrame, RefusesWhatCannotFitInsteadOfOverrunning) {
  ScriptedPeer peer;
  Bytes out(kFrameBufferSize);
  // Not zero at first, so the check below shows that a failed pack sets the length to 0.
  uint32_t n = 123;
  // One payload byte more than the largest that fits: 2 * 32752 + 33 = 65537. The next call passes
  // the same limit without escapes, 65504 + 33 = 65537.
  EXPECT_FALSE(peer.PackFrame(1, 1, Bytes(32752, 0xA5), out, &n));  // escapes past 65536
  EXPECT_EQ(0u, n);
  EXPECT_FALSE(peer.PackFrame(1, 1, Bytes(65504, 0), out, &n));  // frame past 65536
  EXPECT_FALSE(peer.PackFrame(1, 1, Bytes(70000, 0), out, &n));  // past the 16-bit length
  Bytes small(10);
  EXPECT_FALSE(peer.PackFrame(1, 1, {}, small, &n));  // a caller's buffer too small
}

TEST(PackLongFrame, RoundTripsOneMebibyte) {
  // The fixed seed gives the same payload in every run, so a failure can be repeated.
  std::mt19937 gen(42);
  Bytes payload(1 << 20);
  for (auto& b : payload) b = static_cast<uint8_t>(gen());
  ScriptedPeer peer;
  Bytes frame = PackLong(peer, 0, payload);
  Bytes out(frame.size());
  uint32_t n = 0;
  ASSERT_EQ(FrameFault::kNone, peer.UnpackLongFrame(frame, out, &n));
  ASSERT_EQ(payload.size() + long_frame::kOverhead, n);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + long_frame::kPayload));
  EXPECT_EQ(payload.size(), util::GetLe32(&out[long_frame::kPayloadLength]));
}

// The streamed frame is the packed one byte for byte, however the payload is cut and wherever
// its flag bytes fall against the slices it goes out in; a failed send ends it at once.
TEST(SendLongFrame, SendsThePackedFrameInSlices) {
  std::mt19937 gen(7);
  Bytes payload(700 * 1024);
  for (auto& b : payload) b = static_cast<uint8_t>(gen());
  // Runs of flag bytes, one of them across where the first slice ends.
  std::fill(payload.begin() + 131000, payload.begin() + 131200, uint8_t{0xA5});
  std::fill(payload.begin() + 262000, payload.begin() + 262200, uint8_t{0x5B});
  const struct {
    const char* what;
    // Offsets at which a piece ends. They must rise and stay within the payload, because each
    // length is an unsigned difference. The leading 0 makes an empty first piece, and 131100 cuts
    // through the run of start flags.
    std::vector<size_t> cuts;
  } cases[] = {{"one piece", {}},
               {"uneven pieces", {0, 1, 2, 4000, 131100, 262143, 262144, 500000}},
               {"an empty piece at the end", {payload.size()}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::span<const uint8_t>> pieces;
    size_t from = 0;
    for (size_t cut : c.cuts) {
      pieces.emplace_back(payload.data() + from, cut - from);
      from = cut;
    }
    // The last piece takes what is left: the whole payload when there are no cuts, nothing when
    // the last cut is at the end.
    pieces.emplace_back(payload.data() + from, payload.size() - from);
    ScriptedPeer packed, streamed;
    SetNextSequenceNumber(0x0203);
    const Bytes expected = PackLong(packed, 0, payload);
    // Packing took the number set above, so it is set again; otherwise the frames would differ in
    // sequence and header check.
    SetNextSequenceNumber(0x0203);
    ASSERT_TRUE(streamed.SendLongFrame(long_frame::kGroupDynamic, 0, pieces));
    Bytes joined;
    for (const Bytes& slice : streamed.sent()) {
      EXPECT_LE(slice.size(), 256u * 1024 + 2);
      joined.insert(joined.end(), slice.begin(), slice.end());
    }
    EXPECT_GT(streamed.sent().size(), 2u);
    EXPECT_EQ(expected, joined);
  }
  ScriptedPeer failing;
  failing.set_send_error(32);
  const std::span<const uint8_t> whole[] = {payload};
  EXPECT_FALSE(failing.SendLongFrame(long_frame::kGroupDynamic, 0, whole));
  // The slice whose send failed is still recorded, and no other follows it.
  EXPECT_EQ(1u, failing.sent().size());
}

// Four pairs are decoded: A6 02 to A5, A6 01 to A6, 5B 02 to 5A and 5B 01 to 5B. An escape byte
// followed by something else is copied, and the byte after it is looked at anew, so 5B A6 02 gives
// 5B A5.
TEST(Unescape, CopiesAnEscapeByteWithNothingToEscape) {
  ScriptedPeer peer;
  const struct {
    const char* what;
    Bytes in, out;
  } cases[] = {
      {"lone 0xA6 before the end flag", {0xA5, 0x01, 0xA6, 0x5A}, {0xA5, 0x01, 0xA6, 0x5A}},
      {"0xA6 then 0x03", {0xA5, 0xA6, 0x03, 0x5A}, {0xA5, 0xA6, 0x03, 0x5A}},
      {"0x5B then 0xA6 0x02", {0xA5, 0x5B, 0xA6, 0x02, 0x5A}, {0xA5, 0x5B, 0xA5, 0x5A}},
      {"every pair",
       {0xA5, 0xA6, 0x02, 0xA6, 0x01, 0x5B, 0x02, 0x5B, 0x01, 0x5A},
       {0xA5, 0xA5, 0xA6, 0x5A, 0x5B, 0x5A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(16);
    uint32_t n = 0;
    ASSERT_TRUE(peer.Unescape(c.in, out, &n));
    out.resize(n);
    EXPECT_EQ(c.out, out);
  }
}

// Spoils one field of the raw frame and seals the rest again, so that only that check fails.
using Spoiler = void (*)(Bytes& raw, bool long_frame);

// Has to be the last change to the header, because the check covers the lengths and the CRC.
void Reseal(Bytes& raw, bool is_long) {
  const size_t check = is_long ? long_frame::kHeaderCheck : short_frame::kHeaderCheck;
  uint8_t x = 0;
  for (size_t i = 1; i < check; ++i) x ^= raw[i];
  raw[check] = x;
}

void FlipHeaderCheckBit(Bytes& raw, bool is_long) {
  // Not resealed, since that would undo the damage.
  raw[is_long ? long_frame::kHeaderCheck : short_frame::kHeaderCheck] ^= 0x01;
}

void SpoilCrc(Bytes& raw, bool is_long) {
  raw[is_long ? long_frame::kCrc : short_frame::kCrc] ^= 0x40;
  // The CRC is part of the header, so without this the header check would fail first and hide the
  // CRC fault.
  Reseal(raw, is_long);
}

void StretchLength(Bytes& raw, bool is_long) {
  if (is_long) {
    // The whole frame's size is more than what follows the header, so a body of this length would
    // run well past the end.
    util::PutLe32(&raw[long_frame::kBodyLength], static_cast<uint32_t>(raw.size()));
  } else {
    util::PutLe16(&raw[short_frame::kBodyLength], static_cast<uint16_t>(raw.size()));
  }
  Reseal(raw, is_long);
}

// The body length that would let the checksum read one byte past the frame.
void StretchLengthByOne(Bytes& raw, bool is_long) {
  const size_t group = is_long ? long_frame::kGroup : short_frame::kGroup;
  // With three payload bytes a short frame is 36 bytes and its group is at 28, so this gives 36 -
  // 28 + 1 = 9. The true body is 7 bytes, the end flag makes 8, and the ninth would lie beyond the
  // frame.
  const uint32_t one_past = static_cast<uint32_t>(raw.size() - group + 1);
  if (is_long) {
    util::PutLe32(&raw[long_frame::kBodyLength], one_past);
  } else {
    util::PutLe16(&raw[short_frame::kBodyLength], static_cast<uint16_t>(one_past));
  }
  Reseal(raw, is_long);
}

TEST(UnpackFrame, RejectsEachSpoiledCheck) {
  const struct {
    const char* what;
    Spoiler spoil;
    FrameFault fault;
  } cases[] = {
      {"header check off by one bit", FlipHeaderCheckBit, FrameFault::kHeaderCheck},
      {"crc off", SpoilCrc, FrameFault::kCrc},
      {"body length past the data", StretchLength, FrameFault::kLengthBeyondData},
      {"body length one past the frame", StretchLengthByOne, FrameFault::kLengthBeyondData},
  };
  for (bool is_long : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(is_long ? "long: " : "short: ") + c.what);
      ScriptedPeer peer;
      const Bytes payload = {0x10, 0x20, 0x30};
      Bytes raw = testing::Decode(is_long ? PackLong(peer, 4, payload) : Pack(peer, 3, 4, payload));
      c.spoil(raw, is_long);
      Bytes frame(raw.size() * 2);
      uint32_t n = 0;
      // Escaped anew because the spoiled bytes may now hold flag values.
      ASSERT_TRUE(peer.Escape(raw, frame, &n));
      frame.resize(n);
      Bytes out(frame.size());
      EXPECT_EQ(c.fault,
                is_long ? peer.UnpackLongFrame(frame, out, &n) : peer.UnpackFrame(frame, out, &n));
    }
  }
}

TEST(UnpackFrame, RejectsALoneEscapeBeforeTheEndFlag) {
  for (bool is_long : {false, true}) {
    SCOPED_TRACE(is_long ? "long" : "short");
    ScriptedPeer peer;
    Bytes frame = is_long ? PackLong(peer, 4, {0x10}) : Pack(peer, 3, 4, {0x10});
    // A6 followed by the end flag is not an escape pair. Unescape copies it, as tested above, but
    // unpacking a frame rejects it.
    frame.insert(frame.end() - 1, 0xA6);
    Bytes out(frame.size());
    uint32_t n = 0;
    EXPECT_EQ(FrameFault::kLoneEscape,
              is_long ? peer.UnpackLongFrame(frame, out, &n) : peer.UnpackFrame(frame, out, &n));
  }
}

TEST(UnpackFrame, RejectsTruncatedAndOversizedFrames) {
  ScriptedPeer peer;
  Bytes frame = Pack(peer, 3, 4, Bytes(100, 0x11));
  Bytes out(kFrameBufferSize);
  uint32_t n = 0;
  // 20 bytes do not even hold the 32 that come before a short frame's payload.
  EXPECT_EQ(FrameFault::kTooShort, peer.UnpackFrame({frame.data(), 20}, out, &n));
  EXPECT_EQ(FrameFault::kTooShort, peer.UnpackLongFrame({frame.data(), 2}, out, &n));
  Bytes small(50);
  // The frame needs 100 + 33 bytes once unescaped, more than the 50 given.
  EXPECT_EQ(FrameFault::kTooLarge, peer.UnpackFrame(frame, small, &n));
  // A long frame whose body length is below the fixed part of the body.
  Bytes raw = testing::Decode(PackLong(peer, 4, {}));
  util::PutLe32(&raw[long_frame::kBodyLength], 7);
  // The header check is made good but the CRC is not, so the length has to be refused before the
  // CRC is compared.
  Reseal(raw, true);
  Bytes escaped(raw.size() * 2);
  ASSERT_TRUE(peer.Escape(raw, escaped, &n));
  escaped.resize(n);
  EXPECT_EQ(FrameFault::kLengthTooSmall, peer.UnpackLongFrame(escaped, out, &n));
}

TEST(Sequence, TwoIdenticalRequestsDifferOnlyInSequenceAndHeaderCheck) {
  ScriptedPeer peer;
  SetNextSequenceNumber(100);
  Bytes first = testing::Decode(Pack(peer, 3, 16, Bytes(64, 'V')));
  Bytes second = testing::Decode(Pack(peer, 3, 16, Bytes(64, 'V')));
  ASSERT_EQ(first.size(), second.size());
  std::vector<size_t> differing;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i] != second[i]) differing.push_back(i);
  }
  EXPECT_EQ(100, util::GetLe16(&first[short_frame::kSequence]));
  EXPECT_EQ(101, util::GetLe16(&second[short_frame::kSequence]));
  // Byte 11 is the low byte of the sequence and byte 27 the header check that covers it. The CRC
  // covers the body alone, which is the same in both frames, so it does not change.
  EXPECT_EQ((std::vector<size_t>{11, 27}), differing);  // 0x64 -> 0x65: one byte, and the check
}

TEST(Sequence, WrapsFrom0x7FFFToOne) {
  SetNextSequenceNumber(0x7FFE);
  EXPECT_EQ(0x7FFE, TakeSequenceNumber());
  EXPECT_EQ(0x7FFF, TakeSequenceNumber());
  // The counter goes from 0x7FFF back to 1, so 0 is skipped and the top bit stays clear.
  EXPECT_EQ(1, TakeSequenceNumber());
  EXPECT_EQ(2, TakeSequenceNumber());
}

}  // namespace
}  // namespace solvane::protocol
