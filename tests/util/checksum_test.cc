#include <string>

#include <gtest/gtest.h>

#include "solvane/util/crc.h"
#include "solvane/util/digest.h"

namespace solvane::util {
namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc, MatchesTheCheckValues) {
  EXPECT_EQ(0xBB3D, Crc16(AsBytes("123456789")));
  EXPECT_EQ(0xCBF43926u, Crc32(AsBytes("123456789")));
  EXPECT_EQ(0, Crc16({}));
  EXPECT_EQ(0u, Crc32({}));
  // Long enough for the sixteen-byte path and a tail.
  EXPECT_EQ(0x414FA339u, Crc32(AsBytes("The quick brown fox jumps over the lazy dog")));
}

TEST(Crc, Crc32ContinuesOverPieces) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (size_t cut : {0, 1, 15, 16, 17, 42}) {
    SCOPED_TRACE(cut);
    auto all = AsBytes(text);
    EXPECT_EQ(Crc32(all), Crc32(all.subspan(cut), Crc32(all.first(cut))));
  }
}

TEST(Md5, MatchesTheReferenceSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.digest, ToHex(Md5Of(AsBytes(c.text))));
  }
}

TEST(Sha1, MatchesTheReferenceSuite) {
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", ToHex(Sha1Of(AsBytes("abc"))));
  EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
            ToHex(Sha1Of(AsBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))));
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", ToHex(Sha1Of({})));
}

// A million "a", fed in uneven pieces so that every buffering path runs.
TEST(Digests, MillionAInUnevenPieces) {
  const std::string million(1000000, 'a');
  Md5 md5;
  Sha1 sha1;
  size_t at = 0;
  for (size_t step = 1; at < million.size(); step = step % 130 + 1) {
    size_t n = std::min(step, million.size() - at);
    md5.Update(AsBytes(million).subspan(at, n));
    sha1.Update(AsBytes(million).subspan(at, n));
    at += n;
  }
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", ToHex(md5.Final()));
  EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", ToHex(sha1.Final()));
}

}  // namespace
}  // namespace solvane::util
