// Which frames are heartbeats, and what each kind of heartbeat tells.
#include "solvane/server/heartbeat.h"

#include <gtest/gtest.h>

#include "server_fixtures.h"

namespace solvane::server {
namespace {

using testing::HeartbeatFrame;
using testing::HeartbeatSpec;

// A packet with no connection behind it: sending and receiving fail, so ReadHeartbeat has to work
// from the bytes of the frame alone.
class Codec : public protocol::CLedPacket {
 public:
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kServerSession; }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }
};

TEST(ReadHeartbeat, TakesIdentifierAndNameAsTheKindAndLengthSay) {
  const auto id = testing::IdOf(1);
  const auto name = testing::NameOf("Lobby");
  // Kind 48 comes in two lengths, and the length alone decides whether a name is taken: 101 bytes
  // are the 85 of the short form and 16 of name.
  const struct {
    const char* what;
    uint16_t kind;
    bool with_name;
    bool takes_id;
    bool takes_name;
  } cases[] = {
      {"kind 64", 64, true, true, true},
      {"kind 48, 101 bytes", 48, true, true, true},
      {"kind 48, 85 bytes", 48, false, true, false},
      {"another kind", 65, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeartbeatSpec spec;
    spec.kind = c.kind;
    spec.id = id;
    spec.name = name;
    spec.with_name = c.with_name;
    spec.controller_type = 0x0358;
    spec.header_byte15 = 0x44;
    const auto frame = HeartbeatFrame(spec);
    // Checks the fixture itself, since the kind 48 cases mean nothing if the frame has another
    // length.
    EXPECT_EQ(c.with_name ? 101u : 85u, frame.size());
    Codec codec;
    const auto beat = ReadHeartbeat(codec, frame);
    ASSERT_TRUE(beat.has_value());
    EXPECT_EQ(c.kind, beat->kind);
    EXPECT_EQ(0x0358, beat->controller_type);
    EXPECT_EQ(0x44, beat->header_byte15);
    // The spec above leaves the values alone, so these three come from the fixture's defaults.
    EXPECT_EQ((std::array<uint32_t, 3>{0x01020304, 0x11121314, 0x21222324}), beat->values);
    // An empty optional never equals a value, so for kind 65 this one comparison also proves that
    // no identifier was taken.
    EXPECT_EQ(c.takes_id, beat->identifier == id);
    EXPECT_EQ(c.takes_name, beat->name == name);
  }
}

TEST(ReadHeartbeat, OtherFramesAreReplies) {
  Codec codec;
  HeartbeatSpec spec;
  spec.format_word = 1;  // a long frame, even with 2/0x83 where a short one has them
  EXPECT_FALSE(ReadHeartbeat(codec, HeartbeatFrame(spec)).has_value());
  // The default frame is a heartbeat of kind 64; changing byte 29 is enough to make it a reply.
  auto volume_reply = HeartbeatFrame({});
  volume_reply[29] = 0x90;
  EXPECT_FALSE(ReadHeartbeat(codec, volume_reply).has_value());
  EXPECT_FALSE(ReadHeartbeat(codec, testing::Bytes{0xA5, 0x5A}).has_value());
}

// A heartbeat cut short must not be read past its end.
TEST(ReadHeartbeat, AShortHeartbeatGivesOnlyTheFieldsItHolds) {
  Codec codec;
  // Cut from 101 bytes to 60, the frame gets its end flag put back, so it is still a closed frame
  // and only its length is wrong. A missing field leaves its optional empty and does not reject
  // the heartbeat.
  auto frame = HeartbeatFrame({});
  frame.resize(60);  // kind present, values cut
  frame.back() = 0x5A;
  const auto beat = ReadHeartbeat(codec, frame);
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(64, beat->kind);
  EXPECT_FALSE(beat->values.has_value());
  EXPECT_FALSE(beat->identifier.has_value());
  EXPECT_FALSE(beat->name.has_value());
}

}  // namespace
}  // namespace solvane::server
