// Feeds the datagrams a search collects to the reading of search answers into the card list.
//
// Input: ScriptedReply records, one datagram each; a framed one is a valid 2/0x88 answer (or
// another reply code) around the record's bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "solvane/device/discovery.h"
#include "tests/fuzz/scripted_card.h"

namespace {

using solvane::fuzz::Check;
namespace protocol = solvane::protocol;

// Turns each record into one datagram with a sender's address, hands them all to CardsFromAnswers
// in one call, and checks the list that comes back. Codec packs the framed records and is then
// lent to the reader for its frame handling; it has no connection.
constexpr uint8_t kSearchGroup = 2;
constexpr uint8_t kSearchCode = 8;

class Codec : public protocol::CLedPacket {
 public:
  protocol::PeerKind GetKind() const override { return protocol::PeerKind::kBroadcast; }
  int32_t Send(std::span<const uint8_t>) override { return -1; }
  bool Receive(std::span<uint8_t>, uint32_t*, uint32_t) override { return false; }
  bool IsOpen() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  solvane::fuzz::Reader in(data, size);
  std::vector<protocol::BroadcastAnswer> answers;
  Codec codec;
  for (solvane::fuzz::ScriptedReply& r : solvane::fuzz::ReadReplies(in)) {
    protocol::BroadcastAnswer answer;
    answer.from = "127.0.0." + std::to_string(answers.size() % 250 + 2);
    if (r.kind == solvane::fuzz::ScriptedReply::kRaw) {
      answer.bytes = std::move(r.bytes);
    } else {
      const uint8_t code = r.kind == solvane::fuzz::ScriptedReply::kAnswer
                               ? static_cast<uint8_t>(kSearchCode + 0x80)
                               : r.kind;
      answer.bytes.resize(protocol::LongFrameBufferSize(r.bytes.size()));
      uint32_t n = 0;
      // A record that can't be packed becomes an empty datagram and is not dropped, so the reader
      // meets that case too.
      if (!codec.PackFrame(kSearchGroup, code, r.bytes, answer.bytes, &n)) n = 0;
      answer.bytes.resize(n);
    }
    answers.push_back(std::move(answer));
  }
  const std::vector<solvane::device::FoundCard> cards =
      solvane::device::CardsFromAnswers(codec, answers);
  Check(cards.size() <= solvane::device::kMaxSearchCards, "at most the bound of cards");
  Check(cards.size() <= answers.size(), "no more cards than answers");
  std::set<solvane::device::CardId> ids;
  for (const auto& card : cards) {
    Check(ids.insert(card.id).second, "each identifier once");
    Check(card.address.size() >= 7 && card.address.size() <= 15, "a dotted address");
  }
  return 0;
}
