/*
 * Checks how one request and its reply become a single Result, with a scripted peer in place of a
 * connection. A test queues an encoded reply or silence, runs a command, query or long command,
 * then looks at the result, the frames sent and the time-outs waited. A non-zero reason from the
 * card is passed on as it is, a zero one becomes a fixed result, and a frame that fails its checks
 * or is cut short counts as no reply. Queries must also leave the caller's buffer alone when they
 * fail. Peers are made afresh for each exchange, so nothing carries over between cases.
 */
#include "solvane/protocol/exchange.h"

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/protocol/frame_layout.h"
#include "solvane/util/bytes.h"
#include "solvane/util/crc.h"
#include "tests/support/scripted_peer.h"

namespace solvane::protocol {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::LongReply;
using testing::QueryAnswer;
using testing::ScriptedPeer;
using testing::ShortReply;

// Low byte first, as the frames carry numbers: 0x1234 becomes 34 12.
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// A reply whose CRC no longer matches its body.
Bytes WithBadCrc(Bytes frame) {
  Bytes raw = Decode(frame);
  // The header check does not cover the payload, so it still holds and the CRC is the check that
  // fails. The frame is changed in its decoded form and escaped again, in case the new byte is a
  // flag value.
  raw[short_frame::kPayload] ^= 0x01;
  ScriptedPeer codec;
  // Escaping turns a byte into at most two, so twice the raw size is enough.
  Bytes out(raw.size() * 2);
  uint32_t n = 0;
  codec.Escape(raw, out, &n);
  out.resize(n);
  return out;
}

struct ReplyCase {
  const char* what;
  Bytes reply;  // empty: the card stays silent
  Result result;
};

// A short reply with a code other than acknowledge or refuse yields the value it carries: code 5
// with value 7 gives 7. With value 0 there is nothing to pass on, and the result is
// RESULT_UNEXPECTED_REPLY.
TEST(ExecuteCommand, MapsEveryKindOfReply) {
  const ReplyCase cases[] = {
      {"acknowledged", ShortReply(3, kReplyAck, {}), RESULT_OK},
      {"refused with a reason", ShortReply(3, kReplyNak, Le16(0x1234)), 0x1234},
      {"refused without a reason", ShortReply(3, kReplyNak, Le16(0)), RESULT_REFUSED},
      {"other code carrying a value", ShortReply(3, 0x05, Le16(7)), 7},
      {"other code carrying nothing", ShortReply(3, 0x05, Le16(0)), RESULT_UNEXPECTED_REPLY},
      {"refusal too short to hold its reason", ShortReply(3, kReplyNak, {}), RESULT_NO_REPLY},
      {"reply failing its crc", WithBadCrc(ShortReply(3, kReplyAck, {0})), RESULT_NO_REPLY},
      {"no reply", Bytes{}, RESULT_NO_REPLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    if (!c.reply.empty()) {
      peer.QueueReply(c.reply);
    } else {
      peer.QueueSilence();
    }
    EXPECT_EQ(c.result, ExecuteCommand(peer, 3, 17, Bytes{0x20}));
    // Stops the test here if nothing was sent, since the next line indexes the list.
    ASSERT_EQ(1u, peer.sent().size());
    Bytes request = Decode(peer.sent()[0]);
    EXPECT_EQ(3, request[short_frame::kGroup]);
    EXPECT_EQ(17, request[short_frame::kCode]);
    EXPECT_EQ(0x20, request[short_frame::kPayload]);
    // One wait of 10000 ms, the default, in every case: a bad reply or silence is not followed by
    // a second wait or a resend.
    EXPECT_EQ(std::vector<uint32_t>{10000}, peer.receive_timeouts());
  }
}

TEST(ExecuteCommand, FailsWithoutSendingOrWhenSendingFails) {
  ScriptedPeer closed;
  closed.set_open(false);
  EXPECT_EQ(RESULT_NO_REPLY, ExecuteCommand(closed, 7, 2, {}));
  EXPECT_TRUE(closed.sent().empty());

  ScriptedPeer broken;
  broken.set_send_error(-1);
  // An acknowledgement lies ready, so a command that went on to receive after the failed send
  // would return RESULT_OK and fail the test.
  broken.QueueReply(ShortReply(7, kReplyAck, {}));
  EXPECT_EQ(RESULT_NO_REPLY, ExecuteCommand(broken, 7, 2, {}));
  EXPECT_TRUE(broken.receive_timeouts().empty());  // no wait after a failed send
}

TEST(ExecuteCommand, WaitsTheCallersTimeOut) {
  ScriptedPeer peer;
  peer.QueueSilence();
  // The time-out is passed in seconds and reaches the peer in milliseconds, here 5000 in place of
  // the default 10000.
  ExecuteCommand(peer, 7, 1, Bytes(164, 0), kLoginTimeoutSeconds);
  EXPECT_EQ(std::vector<uint32_t>{5000}, peer.receive_timeouts());
}

// An answer frame whose stated data length is `stated` while `data` is what it carries.
Bytes AnswerStating(uint16_t stated, const Bytes& data) {
  // The answer's payload starts with two bytes left at zero, then the data length in bytes 2 and
  // 3, then the data from byte 4. AnswerStating(10, {1, 2}) thus carries six payload bytes but
  // claims ten bytes of data.
  Bytes payload(4 + data.size());
  util::PutLe16(&payload[2], stated);
  std::copy(data.begin(), data.end(), payload.begin() + 4);
  // An answer carries the query's code plus 0x80: query 10 (0x0A) is answered by 0x8A, and 0x90
  // would answer query 16.
  return ShortReply(3, 0x8A, payload);
}

// The caller's buffer holds eight bytes. An answer of nine is refused as a whole, not cut to fit,
// and its first eight bytes must not show up in the buffer.
TEST(ExecuteQuery, MapsEveryKindOfReply) {
  const Bytes sentinel(8, 0xEE);
  const struct {
    ReplyCase base;
    Bytes data;  // what the caller's buffer holds afterwards
  } cases[] = {
      {{"answer", QueryAnswer(3, 0x8A, {0x58, 0x03}), RESULT_OK}, {0x58, 0x03}},
      {{"empty answer", QueryAnswer(3, 0x8A, {}), RESULT_OK}, {}},
      {{"refused", ShortReply(3, kReplyNak, Le16(9)), 9}, {}},
      {{"refused without a reason", ShortReply(3, kReplyNak, Le16(0)), RESULT_REFUSED}, {}},
      {{"acknowledged instead of answered", ShortReply(3, kReplyAck, Bytes(8, 1)),
        RESULT_UNEXPECTED_REPLY},
       {}},
      {{"answer to another query", QueryAnswer(3, 0x90, {1}), RESULT_UNEXPECTED_REPLY}, {}},
      {{"stated length past the frame", AnswerStating(10, {1, 2}), RESULT_NO_REPLY}, {}},
      {{"answer longer than the buffer", QueryAnswer(3, 0x8A, Bytes(9, 1)),
        RESULT_UNEXPECTED_REPLY},
       {}},
      {{"answer too short for its length", ShortReply(3, 0x8A, {0, 0}), RESULT_NO_REPLY}, {}},
      {{"no reply", Bytes{}, RESULT_NO_REPLY}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.what);
    ScriptedPeer peer;
    if (!c.base.reply.empty()) {
      peer.QueueReply(c.base.reply);
    } else {
      peer.QueueSilence();
    }
    Bytes data = sentinel;
    // Starts away from zero so that the empty answer passes only if the query sets the length
    // itself.
    uint32_t length = 99;
    EXPECT_EQ(c.base.result, ExecuteQuery(peer, 3, 10, {}, data, &length));
    if (c.base.result == RESULT_OK) {
      EXPECT_EQ(c.data.size(), length);
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), data.begin()));
    } else {
      EXPECT_EQ(sentinel, data);  // nothing written on failure
    }
    EXPECT_EQ(std::vector<uint32_t>{10000}, peer.receive_timeouts());
  }
}

// The same reply goes to a command and to a query, which look for different fields. A command
// reads a two-byte value at the start of the payload, so {0, 0, 7} gives it a zero value and an
// unexpected reply. A query reads its length at bytes 2 and 3, finds one of them, and reports no
// reply.
TEST(Exchanges, AFieldCutShortByTheBodyIsNoReply) {
  // A refusal holding one byte of its reason read the frame's end flag as the reason's high
  // byte, and 0x5A34 came back as the card's reason.
  const struct {
    const char* what;
    Bytes reply;
    Result command;
    Result query;
  } cases[] = {
      {"refusal with one byte of its reason", ShortReply(3, kReplyNak, {0x34}), RESULT_NO_REPLY,
       RESULT_NO_REPLY},
      {"other code with one byte of its value", ShortReply(3, 0x05, {0x34}), RESULT_NO_REPLY,
       RESULT_UNEXPECTED_REPLY},
      {"answer with one byte of its length", ShortReply(3, 0x8A, {0, 0, 0x07}),
       RESULT_UNEXPECTED_REPLY, RESULT_NO_REPLY},
      {"refusal with its whole reason", ShortReply(3, kReplyNak, {0x34, 0x00}), 0x34, 0x34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer command_peer;
    command_peer.QueueReply(c.reply);
    EXPECT_EQ(c.command, ExecuteCommand(command_peer, 3, 17, {}));
    ScriptedPeer query_peer;
    query_peer.QueueReply(c.reply);
    Bytes data(8, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(c.query, ExecuteQuery(query_peer, 3, 10, {}, data, &length));
    EXPECT_EQ(Bytes(8, 0xEE), data);
  }
}

// A long reply with `reason` at the place cards put it (the upper half of the length field).
Bytes LongRefusal(uint16_t reason) {
  Bytes raw = Decode(LongReply(kReplyNak, {0, 0}));
  util::PutLe16(&raw[long_frame::kReason], reason);
  // The order matters: the reason lies in the body that the CRC covers, and the CRC lies in the
  // header that the header check covers. The CRC runs from the group byte up to, but not
  // including, the end flag.
  util::PutLe32(&raw[long_frame::kCrc], util::Crc32({raw.data() + long_frame::kGroup,
                                                     raw.size() - long_frame::kGroup - 1}));
  uint8_t x = 0;
  // The check is the XOR of the header bytes after the start flag.
  for (size_t i = 1; i < long_frame::kHeaderCheck; ++i) x ^= raw[i];
  raw[long_frame::kHeaderCheck] = x;
  ScriptedPeer codec;
  Bytes out(raw.size() * 2);
  uint32_t n = 0;
  codec.Escape(raw, out, &n);
  out.resize(n);
  return out;
}

// Unlike a short command, a long one takes an unknown reply code itself as the result: code 7
// gives 7, and code 0 gives RESULT_UNEXPECTED_REPLY. A well-formed short acknowledgement does not
// count as a reply to a long frame.
TEST(ExecuteLongCommand, MapsEveryKindOfReply) {
  const ReplyCase cases[] = {
      {"acknowledged", LongReply(kReplyAck, {0, 0}), RESULT_OK},
      {"refused with a reason", LongRefusal(0x0102), 0x0102},
      {"refused without a reason", LongRefusal(0), RESULT_REFUSED},
      {"other code", LongReply(0x07, {0, 0}), 7},
      {"code zero", LongReply(0x00, {0, 0}), RESULT_UNEXPECTED_REPLY},
      {"short frame instead", ShortReply(3, kReplyAck, Bytes(8, 0)), RESULT_NO_REPLY},
      {"no reply", Bytes{}, RESULT_NO_REPLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    if (!c.reply.empty()) {
      peer.QueueReply(c.reply);
    } else {
      peer.QueueSilence();
    }
    EXPECT_EQ(c.result, ExecuteLongCommand(peer, 1, Bytes{0xFF}));
    ASSERT_EQ(1u, peer.sent().size());
    Bytes request = Decode(peer.sent()[0]);
    EXPECT_EQ(0x82, request[long_frame::kGroup]);
    EXPECT_EQ(1, request[long_frame::kCode]);
    EXPECT_EQ(0xFF, request[long_frame::kPayload]);
  }
}

TEST(ExecuteLongCommand, CarriesMultiMebibytePayloads) {
  ScriptedPeer peer;
  peer.QueueReply(LongReply(kReplyAck, {0, 0}));
  // 0x5A is the end flag, so these 3145728 bytes double when escaped and more than 6 MiB go out.
  Bytes document(3 << 20, 0x5A);
  ASSERT_EQ(RESULT_OK, ExecuteLongCommand(peer, 0, document));
  // It goes out in slices; together they are the one frame.
  Bytes escaped;
  // A slice is not a frame by itself, so the slices are joined before decoding.
  for (const Bytes& slice : peer.sent()) escaped.insert(escaped.end(), slice.begin(), slice.end());
  Bytes request = Decode(escaped);
  EXPECT_EQ(document.size(), util::GetLe32(&request[long_frame::kPayloadLength]));
  EXPECT_EQ(document.size() + long_frame::kOverhead, request.size());
}

}  // namespace
}  // namespace solvane::protocol
