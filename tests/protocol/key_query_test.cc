// Reading named values from a virtual card.
#include "solvane/protocol/key_query.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "solvane.h"

#include "solvane/protocol/card_session.h"
#include "tests/support/scripted_peer.h"
#include "tools/cardsim/card.h"

namespace solvane::protocol {
namespace {

using cardsim::Card;
using cardsim::CardConfig;

CardConfig CardAt(const char* address) {
  CardConfig config;
  config.address = address;
  config.udp = false;
  // A negative number that needs all four bytes (0xF8A432EB), so a lost sign or a wrong byte order
  // would show.
  config.state.keys["Volume"] = int32_t{-123456789};
  config.state.keys["IPAddress"] = std::string("192.168.1.20");
  config.state.keys["FirmwareVersion"] = std::string(200, 'v');  // longer than any buffer
  config.state.keys["Empty"] = std::string();
  return config;
}

TEST(ReadKey, ReadsIntegerAndTextValues) {
  Card card(CardAt("127.0.3.40"));
  ASSERT_EQ(0, card.Start());
  int32_t volume = 0;
  char address[kKeyTextBufferSize];
  char empty[kKeyTextBufferSize];
  // Filled with a non-zero character, so the check for the terminator passes only if the read of
  // the empty value wrote it.
  std::memset(empty, 'x', sizeof empty);
  ASSERT_EQ(RESULT_OK, RunCardCommand("127.0.3.40", [&](CClientPeer& peer) {
              // Returning at the first failure makes that failure the result of the whole run.
              if (Result r = ReadKeyInt("Volume", peer, &volume); r != RESULT_OK) return r;
              if (Result r = ReadKeyText("IPAddress", peer, address); r != RESULT_OK) return r;
              return ReadKeyText("Empty", peer, empty);
            }));
  EXPECT_EQ(-123456789, volume);
  EXPECT_STREQ("192.168.1.20", address);
  EXPECT_EQ('\0', empty[0]);
  // The request names the key in a 64-byte field.
  const auto requests = card.Requests();
  std::vector<uint8_t> expected(64, 0);
  std::memcpy(expected.data(), "Volume", 6);
  // Requests 0 and 1 are the controller type query and the login, so index 2 is the first key
  // read: six letters and 58 zero bytes.
  EXPECT_EQ(expected, requests.at(2).payload);
}

TEST(ReadKey, AValueOfTheOtherTypeGives263AndLeavesTheCallersValueAlone) {
  Card card(CardAt("127.0.3.41"));
  ASSERT_EQ(0, card.Start());
  int32_t value = 0x5A5A5A5A;
  char text[kKeyTextBufferSize];
  std::memset(text, '#', sizeof text);
  Result as_int = RESULT_OK, as_text = RESULT_OK;
  ASSERT_EQ(RESULT_OK, RunCardCommand("127.0.3.41", [&](CClientPeer& peer) {
              as_int = ReadKeyInt("IPAddress", peer, &value);
              as_text = ReadKeyText("Volume", peer, text);
              // The callback returns RESULT_OK whatever the two reads gave, so the assertion
              // covers the session and the results are judged after it. The second read also shows
              // that a mismatch leaves the connection usable.
              return RESULT_OK;
            }));
  EXPECT_EQ(RESULT_KEY_TYPE_MISMATCH, as_int);
  EXPECT_EQ(RESULT_KEY_TYPE_MISMATCH, as_text);
  EXPECT_EQ(0x5A5A5A5A, value);
  // The array has no terminator if nothing was written, so it is compared by its full size.
  EXPECT_EQ(std::string(sizeof text, '#'), std::string(text, sizeof text));
}

TEST(ReadKeyText, AnAnswerBeyondTheBufferGives262AndWritesNothing) {
  // An answer longer than the 129-byte buffer was cut to fit and returned as success.
  const struct {
    size_t characters;
    Result result;
  } cases[] = {{127, RESULT_OK}, {128, RESULT_UNEXPECTED_REPLY}, {200, RESULT_UNEXPECTED_REPLY}};
  Card card(CardAt("127.0.3.42"));
  ASSERT_EQ(0, card.Start());
  // One card serves three sessions, with the key's value replaced before each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.characters);
    card.SetKey("FirmwareVersion", std::string(c.characters, 'v'));
    // Larger than the answer buffer on purpose: 128 characters and a terminator would fit here,
    // yet the read must still be refused.
    char text[200];
    std::memset(text, '#', sizeof text);
    Result as_text = RESULT_OK;
    ASSERT_EQ(RESULT_OK, RunCardCommand("127.0.3.42", [&](CClientPeer& peer) {
                as_text = ReadKeyText("FirmwareVersion", peer, text);
                return RESULT_OK;
              }));
    EXPECT_EQ(c.result, as_text);
    if (c.result == RESULT_OK) {
      // The string is built up to the terminator. The rest of the array is '#', so a missing
      // terminator would make it longer than expected.
      EXPECT_EQ(std::string(c.characters, 'v'), std::string(text));
    } else {
      EXPECT_EQ(std::string(sizeof text, '#'), std::string(text, sizeof text));
    }
  }
}

TEST(ReadKeyInt, AnAnswerBeyondTheBufferGives262AndWritesNothing) {
  // An integer answer padded past the buffer, as a misbehaving card might send it.
  testing::Bytes padded(1 + kKeyTextBufferSize + 1, 0);
  padded[0] = 1;
  padded[1] = 42;
  // A scripted peer is used because the answer has to be put together by hand, padding included.
  testing::ScriptedPeer peer;
  peer.QueueReply(testing::QueryAnswer(kKeyQueryGroup, kKeyQueryCode + 0x80, padded));
  int32_t value = 0x5A5A5A5A;
  EXPECT_EQ(RESULT_UNEXPECTED_REPLY, ReadKeyInt("Volume", peer, &value));
  EXPECT_EQ(0x5A5A5A5A, value);
}

TEST(ReadKey, PassesOnTheCardsRefusalAndRefusesBadArguments) {
  Card card(CardAt("127.0.3.43"));
  ASSERT_EQ(0, card.Start());
  int32_t value = 0;
  char small[16];
  Result unknown = RESULT_OK, too_long = RESULT_OK, small_buffer = RESULT_OK;
  ASSERT_EQ(RESULT_OK, RunCardCommand("127.0.3.43", [&](CClientPeer& peer) {
              unknown = ReadKeyInt("NoSuchKey", peer, &value);
              // A name of 65 characters is one more than the request's 64-byte field holds.
              too_long = ReadKeyInt(std::string(65, 'k'), peer, &value);
              small_buffer = ReadKeyText("IPAddress", peer, small);
              return RESULT_OK;
            }));
  EXPECT_EQ(3, unknown);  // the card's reason for a name it does not know
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, too_long);
  EXPECT_EQ(RESULT_INVALID_ARGUMENT, small_buffer);
  EXPECT_EQ(4u, card.Requests().size());  // 3/10, 7/1, one 3/16, 7/2: the bad ones sent nothing
}

}  // namespace
}  // namespace solvane::protocol
