// Writes the seeds that are frames, each in its target's input form, into the corpus folders
// named on the command line: `fuzz_seeds tests/fuzz/corpus`. The card's replies and heartbeats
// come from the virtual card's own packers, the host's requests from the SDK's; so the seeds are
// what the two sides really send each other.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "solvane/protocol/frame_layout.h"
#include "solvane/protocol/led_packet.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/login_values.h"
#include "tests/fuzz/cardsim_card.h"
#include "tests/fuzz/scripted_card.h"
#include "tools/cardsim/dispatch.h"

namespace {

namespace cardsim = solvane::cardsim;
namespace fs = std::filesystem;
namespace protocol = solvane::protocol;
using solvane::fuzz::AppendReply;
using solvane::fuzz::Bytes;
using solvane::fuzz::ScriptedReply;

// Builds byte strings in memory and saves each one as a named file in its target's folder. main
// sets the root folder in this shared variable, then runs three groups: single frames and streams,
// scripted card answers, and host requests. CardReply and KeyReply make the card's bytes and Host
// makes the host's; Join and Script put them behind the control bytes that a target reads first.
// The groups share nothing but the root, so their order is free, while the order of replies or
// requests inside a seed matters.
fs::path corpus;

// Makes the target's folder if needed and replaces a seed of the same name, so a second run
// overwrites instead of appending. Names must therefore be unique within a target.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = corpus / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A braced part such as {16} is a list of byte values, so it adds the single byte 16 and not
// sixteen zeros. The callers rely on this for their control bytes.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The host's side: requests as the SDK packs them.
class Host : public protocol::CLedPacket {
 public:
  // There is no connection behind this class: Send and Receive fail, and only the inherited
  // packing is used. The kind is a parameter because the datagram seeds are packed as a broadcast
  // peer.
  explicit Host(protocol::PeerKind kind = protocol::PeerKind::kClient) : kind_(kind) {}
  protocol::PeerKind GetKind() const override { return kind_; }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return false; }

  // The buffer is sized by the long frame's bound even for a short frame, then cut to the n bytes
  // that were packed, so that no unused tail ends up in the seed.
  Bytes Request(uint8_t group, uint8_t code, const Bytes& payload) {
    Bytes out(protocol::LongFrameBufferSize(payload.size()));
    uint32_t n = 0;
    PackFrame(group, code, payload, out, &n);
    out.resize(n);
    return out;
  }
  // Takes no group, since a long request here goes out under the dynamic group.
  Bytes LongRequest(uint8_t code, const Bytes& payload) {
    Bytes out(protocol::LongFrameBufferSize(payload.size()));
    uint32_t n = 0;
    PackLongFrame(protocol::long_frame::kGroupDynamic, code, payload, out, &n);
    out.resize(n);
    return out;
  }

 private:
  protocol::PeerKind kind_;
};

// The card's side: its reply to a request of `group`/`code`.
Bytes CardReply(uint8_t group, uint8_t code, const cardsim::Reply& reply, bool long_frame = false) {
  cardsim::Request request;
  request.group = group;
  request.code = code;
  request.long_frame = long_frame;
  // The third argument is where the search answers below pass a card's controller type; a fixed
  // value stands here because no card state is at hand.
  return cardsim::ReplyFrame(request, reply, 0x0358, 1);
}

// Answers a key query, 3/16, the same pair that the session seed sends with a key's name. The
// value is an int32_t or a std::string.
Bytes KeyReply(const cardsim::KeyValue& value) {
  return CardReply(3, 16, cardsim::Reply::Answer(cardsim::KeyAnswer(value)));
}

// Pads with zeros on the right: "sd" in a width of 10 gives two letters and eight zeros. The text
// must not be longer than the width, because the copy does not stop at the field's end.
Bytes Field(const std::string& text, size_t width) {
  Bytes field(width, 0);
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

// A card answer script: the operation, the peer's kind, and each reply sent as it stands.
Bytes Script(uint8_t operation, std::initializer_list<Bytes> replies) {
  // The peer's kind is 0 for each script made here; a seed that needs another kind, or a reply
  // framed by the peer, writes these two bytes itself.
  Bytes out = {operation, 0};
  for (const Bytes& r : replies) AppendReply(out, ScriptedReply::kRaw, r);
  return out;
}

// frame_fuzz takes its whole input as one reply, so its seeds are bare frames without control
// bytes.
void FrameSeeds() {
  Write("frame_fuzz", "ack", CardReply(3, 17, cardsim::Reply::Ack()));
  Write("frame_fuzz", "refusal", CardReply(3, 17, cardsim::Reply::Refuse(3)));
  Write("frame_fuzz", "key_answer", KeyReply(int32_t{5}));
  Write("frame_fuzz", "long_ack", CardReply(0x82, 0, cardsim::Reply::Ack(), true));
  Write("frame_fuzz", "long_refusal", CardReply(0x82, 0, cardsim::Reply::Refuse(7), true));

  // The reassembly's input: a read size, a buffer size, then the stream.
  const Bytes ack = CardReply(3, 17, cardsim::Reply::Ack());
  const Bytes answer = KeyReply(std::string("7.1.0"));
  Write("client_stream_fuzz", "one_reply", Join({{63, 3}, ack}));
  // Two stray bytes come before the first reply, and a start flag with one byte after it, a frame
  // broken off by the acknowledgement that follows.
  Write("client_stream_fuzz", "strays_and_segments",
        Join({{4, 3}, {0x00, 0x11}, answer, {protocol::kStartFlag, 0x00}, ack}));
  Write("client_stream_fuzz", "larger_than_the_buffer", Join({{15, 1}, answer}));

  // Server mode: a read size, then a card's heartbeats and a reply.
  const std::array<uint8_t, 16> id = {0x5a, 0x0e, 0x11, 0xed, 0x00, 0xc0, 0xff, 0xee,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  std::array<uint8_t, 16> name = {'L', 'o', 'b', 'b', 'y'};
  cardsim::HeartbeatForm form;
  cardsim::HeartbeatForm short_form;
  // The second form differs in its kind and leaves out the name, so the stream holds heartbeats of
  // two layouts.
  short_form.kind = 48;
  short_form.with_name = false;
  // The target reads 1 + byte % 97 bytes at a time, so 16 gives reads of 17 bytes.
  Write("server_stream_fuzz", "heartbeats",
        Join({{16},
              cardsim::HeartbeatFrame(id, name, 0x0358, form, 1),
              cardsim::HeartbeatFrame(id, name, 0x0358, short_form, 2),
              ack}));
  // 96 gives reads of 97 bytes, the largest the target can choose.
  Write("server_stream_fuzz", "one_heartbeat",
        Join({{96}, cardsim::HeartbeatFrame(id, name, 0x0158, form, 7)}));
}

// The first number of each script selects the operation, and the replies must stand in the order
// in which it asks for them: ScriptedCard hands out one per Receive and is silent after the last.
void AnswerSeeds() {
  const Bytes ack = CardReply(3, 17, cardsim::Reply::Ack());
  auto key_int = [](int32_t v) { return KeyReply(v); };
  auto key_text = [](const char* t) { return KeyReply(std::string(t)); };
  const std::string target = "card_answer_fuzz";
  Write(target, "command_ack", Script(0, {ack}));
  Write(target, "command_refused", Script(0, {CardReply(3, 17, cardsim::Reply::Refuse(4))}));
  Write(target, "query", Script(1, {key_text("7.1.0")}));
  Write(target, "long_command", Script(2, {CardReply(0x82, 0, cardsim::Reply::Ack(), true)}));
  Write(target, "long_refused", Script(2, {CardReply(0x82, 0, cardsim::Reply::Refuse(9), true)}));
  Write(target, "key_int", Script(3, {key_int(5)}));
  Write(target, "key_text", Script(4, {key_text("7.1.0")}));
  Write(target, "mode_info", Script(5, {key_int(1), key_text("127.0.0.1"), key_int(9000)}));
  Write(target, "server_address", Script(6, {key_text("127.0.0.1"), key_int(9000)}));
  Write(target, "net_info",
        Script(7, {key_int(1), key_text("127.0.0.2"), key_text("255.0.0.0"), key_text("127.0.0.1"),
                   key_text("5a0e11ed00c0ffee0123456789abcdef")}));
  Write(target, "screen_info", Script(8, {key_int(856), key_int(256), key_int(128)}));
  Write(target, "firmware_info", Script(9, {key_text("2026-11-30 08:00"), key_text("7.1.0")}));
  Write(target, "brightness", Script(10, {key_int(0), key_int(180)}));
  Write(target, "volume_and_power", Script(11, {key_int(5), key_int(1)}));
  Write(target, "restart", Script(12, {CardReply(5, 4, cardsim::Reply::Ack())}));
  // Each command takes an acknowledgement of its own, so this script serves ten of them.
  Write(target, "screen_size", Script(13, {ack, ack, ack, ack, ack, ack, ack, ack, ack, ack}));
  Write(target, "task_progress", Script(14, {CardReply(4, 20, cardsim::Reply::Answer({0, 42}))}));
  Write(target, "storage_key", Script(15, {key_text("sd")}));
  // The same answers framed by the peer from their payloads.
  Bytes framed = {3, 1};
  // Only the payload is stored. The peer adds 0x80 to the code it was asked, so a query with code
  // 16 is answered with 0x90.
  AppendReply(framed, ScriptedReply::kAnswer, Bytes{0, 0, 5, 0, 1, 5, 0, 0, 0});
  Write(target, "framed_key_int", framed);
  Bytes refused = {4, 0};
  // A kind other than kRaw and kAnswer is itself the reply code, which is why the refusal's code
  // can be passed as the kind.
  AppendReply(refused, protocol::kReplyNak, Bytes{3, 0});
  Write(target, "framed_refusal", refused);

  // Search answers, as the virtual card gives them; the second card answers twice.
  cardsim::CardState card = solvane::fuzz::DemoCardState();
  cardsim::CardState other = card;
  // Flipping the last byte makes a different identifier whatever it held before. Without this the
  // two cards would count as one, since the search list holds an identifier once.
  other.identifier[15] ^= 0xFF;
  other.address = {{127, 0, 0, 3}};
  // Asks the virtual card itself for the answer, with the same 2/8 request and 260 zero bytes that
  // the datagram seed sends.
  auto search_answer = [](cardsim::CardState& state) {
    cardsim::Request request;
    request.transport = cardsim::Transport::kUdp;
    request.local_port = 6007;
    request.group = 2;
    request.code = 8;
    request.payload.assign(260, 0);
    cardsim::Behaviour behaviour;
    return cardsim::ReplyFrame(request,
                               cardsim::DecideReply(state, nullptr, request, nullptr, &behaviour),
                               state.controller_type, 1);
  };
  Bytes answers;
  AppendReply(answers, ScriptedReply::kRaw, search_answer(card));
  AppendReply(answers, ScriptedReply::kRaw, search_answer(other));
  AppendReply(answers, ScriptedReply::kRaw, search_answer(other));
  Write("search_answer_fuzz", "two_cards", answers);
  Bytes one;
  AppendReply(one, ScriptedReply::kRaw, search_answer(card));
  Write("search_answer_fuzz", "one_card", one);
}

void RequestSeeds() {
  Host host;
  const protocol::LoginChallenge challenge = {2,  3,  5,  7,  11, 13, 17, 19,
                                              23, 29, 31, 37, 41, 43, 47, 53};
  const protocol::LoginPayload login =
      protocol::BuildLoginPayload(solvane::sdk::kDefaultLoginValues, challenge);
  // A dynamic area of kind 4: the 6-byte prefix and the 27-byte area header, no pages.
  Bytes area(33, 0);
  // The header starts at byte 6, so area[31] is its byte 25, the kind. area[2] holds the header's
  // length of 27 and must change together with the size of the array.
  area[0] = 1;
  area[2] = 27;
  area[6] = 1;
  area[11] = 64;
  area[13] = 32;
  area[31] = 4;
  Bytes brightness(97, 0);
  // Sets the odd indexes 1 to 95, which makes 48 pairs of 0xFF and 0x00 after the leading zero
  // byte.
  for (size_t i = 1; i < brightness.size(); i += 2) brightness[i] = 0xFF;
  Bytes connection(29, 0);
  connection[0] = 1;
  connection[1] = 127;
  connection[4] = 1;
  connection[5] = 0x28;
  connection[6] = 0x23;
  connection[15] = 20;
  // The session as a host runs it: type, login, commands, logout, in one stream.
  Write("cardsim_frame_fuzz", "session",
        Join({{0, 37},
              host.Request(3, 10, {}),
              host.Request(7, 1, Bytes(login.begin(), login.end())),
              host.Request(3, 16, Field("Volume", 64)),
              host.Request(3, 17, {7}),
              host.Request(3, 2, {0xEA, 0x07, 11, 30, 8, 0, 0, 1}),
              host.LongRequest(0, area),
              host.LongRequest(1, {0xFF}),
              host.Request(7, 2, {})}));
  Write("cardsim_frame_fuzz", "delivery",
        Join({{1, 128},
              host.Request(4, 33, Field("sd", 10)),
              host.Request(128, 1, Field("/lists/0123456789abcdef0123456789abcdef.xml", 128)),
              host.Request(128, 2, Field("/lists/0123456789abcdef0123456789abcdef.xml", 128)),
              host.Request(3, 5, brightness),
              host.Request(2, 4, connection),
              host.Request(5, 4, {1})}));
  // Datagrams: the search and the address settings, from a broadcast peer.
  Host broadcast(protocol::PeerKind::kBroadcast);
  // A stream of datagrams would lose their boundaries, so each is stored behind its length in two
  // bytes, low byte first: 300 bytes are announced as 0x2C 0x01. A datagram must stay below 65536
  // bytes.
  Bytes datagrams = {2, 0};
  auto add = [&datagrams](const Bytes& d) {
    datagrams.push_back(static_cast<uint8_t>(d.size()));
    datagrams.push_back(static_cast<uint8_t>(d.size() >> 8));
    datagrams.insert(datagrams.end(), d.begin(), d.end());
  };
  add(broadcast.Request(2, 8, Bytes(260, 0)));
  Bytes any(24, 0);
  any[0] = 1;
  any[1] = 127, any[4] = 5, any[5] = 255, any[9] = 127, any[12] = 1;
  add(broadcast.Request(2, 2, any));
  Write("cardsim_frame_fuzz", "datagrams", datagrams);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  // Must be set before the first Write; with an empty root the folders would land in the current
  // directory.
  corpus = argv[1];
  FrameSeeds();
  AnswerSeeds();
  RequestSeeds();
  return 0;
}
