#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
  EXPECT_EQ(0, Crc16({}));
}

// The bytes (i * 7 + 3) mod 256 for i from 0: no run repeats within a 64-byte fold block.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

std::vector<Crc32Path> Crc32Paths() {
  std::vector<Crc32Path> paths = {Crc32Path::kTable};
  if (Crc32CarrylessAvailable()) paths.push_back(Crc32Path::kCarryless);
  return paths;
}

// Values from zlib's crc32. Lengths straddle the 16-byte tail and the 64-byte fold block, and
// every buffer is read from each start offset within 16 bytes, so unaligned loads are covered.
TEST(Crc, Crc32MatchesPublishedValuesOnEveryPath) {
  const struct {
    std::vector<uint8_t> bytes;
    uint32_t crc;
  } cases[] = {
      {{}, 0u},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926u},
      {std::vector<uint8_t>(32, 0x00), 0x190A55ADu},
      {std::vector<uint8_t>(32, 0xFF), 0xFF6CAB0Bu},
      {Pattern(1), 0x4B0BBE37u},
      {Pattern(15), 0x7C619EDCu},
      {Pattern(16), 0x191F3D9Fu},
      {Pattern(17), 0x7BA75EE3u},
      {Pattern(63), 0xB7350C2Au},
      {Pattern(64), 0xCBD9ECF0u},
      {Pattern(65), 0x6D195777u},
      {Pattern(127), 0xEFB66DAAu},
      {Pattern(128), 0xBD5D2E01u},
      {Pattern(129), 0xD10950AFu},
      {Pattern(255), 0x8AF1EB92u},
      {Pattern(1000), 0x17BC2A46u},
      {Pattern(4093), 0xDF4C2BA9u},
      {Pattern(65536 + 13), 0x26569D76u},
      {Pattern(1 << 20), 0x4A24D8FAu},
  };
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  for (Crc32Path path : Crc32Paths()) {
    SCOPED_TRACE(path == Crc32Path::kTable ? "table" : "carry-less");
    EXPECT_EQ(0x414FA339u, Crc32Using(path, AsBytes(fox)));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.bytes.size());
      for (size_t offset = 0; offset < 16; ++offset) {
        std::vector<uint8_t> shifted(offset + c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), shifted.begin() + offset);
        ASSERT_EQ(c.crc, Crc32Using(path, std::span(shifted).subspan(offset))) << offset;
      }
    }
  }
  EXPECT_EQ(0x4A24D8FAu, Crc32(Pattern(1 << 20)));  // whichever path the CPU takes
}

// Every length from 0 to 64 bytes past two fold blocks, at every start offset within 16 bytes:
// the paths agree with each other, and so with the published values above.
TEST(Crc, Crc32PathsAgreeOnEveryShortLengthAndOffset) {
  if (!Crc32CarrylessAvailable()) GTEST_SKIP() << "no carry-less multiply on this CPU";
  const std::vector<uint8_t> bytes = Pattern(16 + 192);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n <= 192; ++n) {
      const auto piece = std::span(bytes).subspan(offset, n);
      ASSERT_EQ(Crc32Using(Crc32Path::kTable, piece, 0x12345678u),
                Crc32Using(Crc32Path::kCarryless, piece, 0x12345678u))
          << "offset " << offset << ", length " << n;
    }
  }
}

TEST(Crc, Crc32ContinuesOverPieces) {
  const std::vector<uint8_t> bytes = Pattern(1000);
  for (Crc32Path path : Crc32Paths()) {
    for (size_t cut : {0, 1, 15, 16, 17, 64, 100, 999, 1000}) {
      SCOPED_TRACE(cut);
      auto all = std::span(bytes);
      EXPECT_EQ(0x17BC2A46u, Crc32Using(path, all.subspan(cut), Crc32Using(path, all.first(cut))));
    }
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

// The digest of Pattern(n) for every n from 0 to 200, so that a message ends at every place
// in a block, in one to four blocks, fed in the pieces of each chunking and from starts that
// are not word-aligned. The pieces repeat in turn; a 0 is an empty Update. The digests of all
// lengths are hashed together and compared with hashlib's:
// md5(b"".join(md5(Pattern(n)).digest() for n in range(201))).
TEST(Md5, EveryLengthUpTo200InEveryChunking) {
  constexpr size_t kAll = SIZE_MAX;
  const struct {
    const char* what;
    std::vector<size_t> pieces;
    size_t start;
  } chunkings[] = {
      {"one piece", {kAll}, 0},
      {"one piece, odd start", {kAll}, 1},
      {"one piece, start 3", {kAll}, 3},
      {"bytes", {1}, 0},
      {"bytes between empty pieces", {0, 1}, 1},
      {"7s", {7}, 2},
      {"63s", {63}, 0},
      {"64s", {64}, 1},
      {"65s", {65}, 0},
      {"1, 2, 3, 61, 64, 70", {1, 2, 3, 61, 64, 70}, 3},
      {"129 then the rest", {129, kAll}, 0},
  };
  const std::vector<uint8_t> all = Pattern(200);
  for (const auto& c : chunkings) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> shifted(c.start + all.size());
    std::copy(all.begin(), all.end(), shifted.begin() + c.start);
    Md5 of_digests;
    for (size_t n = 0; n <= all.size(); ++n) {
      const auto message = std::span(shifted).subspan(c.start, n);
      Md5 md5;
      size_t at = 0;
      for (size_t i = 0; i == 0 || at < n; ++i) {  // the empty message too gets its Update
        const size_t take = std::min(c.pieces[i % c.pieces.size()], n - at);
        md5.Update(message.subspan(at, take));
        at += take;
      }
      of_digests.Update(md5.Final());
    }
    EXPECT_EQ("3c2e2f5ba85a139b95d47a02f96f81c1", ToHex(of_digests.Final()));
  }
}

// Every split of every length up to 200 into two pieces gives the one-piece digest, which the
// test above holds to the reference.
TEST(Md5, EverySplitIntoTwoPiecesGivesTheOnePieceDigest) {
  const std::vector<uint8_t> all = Pattern(200);
  for (size_t n = 0; n <= all.size(); ++n) {
    const auto message = std::span(all).first(n);
    const std::array<uint8_t, 16> whole = Md5Of(message);
    for (size_t cut = 0; cut <= n; ++cut) {
      Md5 md5;
      md5.Update(message.first(cut));
      md5.Update(message.subspan(cut));
      ASSERT_EQ(whole, md5.Final()) << "length " << n << ", cut at " << cut;
    }
  }
}

// Long runs of whole blocks in one Update carry the state from block to block; the digests are
// hashlib's.
TEST(Md5, LongInputsMatchTheReference) {
  const std::string million(1000000, 'a');
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", ToHex(Md5Of(AsBytes(million))));
  const std::vector<uint8_t> long_pattern = Pattern((1 << 20) + 13);
  for (size_t piece : {size_t{4096 + 13}, size_t{65536}, long_pattern.size()}) {
    SCOPED_TRACE(piece);
    Md5 md5;
    for (size_t at = 0; at < long_pattern.size(); at += piece) {
      md5.Update(std::span(long_pattern).subspan(at, std::min(piece, long_pattern.size() - at)));
    }
    EXPECT_EQ("ae27f92cd37b5774ee69552fa899bb8d", ToHex(md5.Final()));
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

TEST(Digests, AnEmptyUpdateKeepsTheBufferedBytes) {
  // An empty Update after a part of a block used to drop the bytes held for that block.
  Md5 md5;
  Sha1 sha1;
  for (const char* piece : {"ab", "", "c", ""}) {
    md5.Update(AsBytes(piece));
    sha1.Update(AsBytes(piece));
  }
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", ToHex(md5.Final()));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", ToHex(sha1.Final()));
}

}  // namespace
}  // namespace solvane::util
