/*
 * Checks the cipher against published vectors, then its counter overflow, argument checks and
 * chunked output. XORBlockAllocate serves as the reference for the stream test, so the known
 * vectors back that one too.
 */
#include "qebdb/y/encrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::qebdb::y {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(std::string_view s) {
  Bytes b;
  // Takes two digits per byte; an odd last digit is dropped, so "abc" gives the single byte 0xab.
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return b;
}

// NIST SP 800-38A, F.5.1 and F.5.5 (CTR-AES128 and CTR-AES256), two blocks.
TEST(AESCTR, KnownVectors) {
  const Bytes iv = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const struct {
    Bytes key, want;
  } cases[] = {
      {Hex("2b7e151628aed2a6abf7158809cf4f3c"),
       Hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff")},
      {Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
       Hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5")},
  };
  for (const auto& c : cases) {
    auto out = XORBlockAllocate(plain, c.key, iv);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.want);
    // In place, and back.
    Bytes buf = *out;
    // Source and destination are the same buffer, and XORing the same key stream a second time
    // cancels the first.
    ASSERT_TRUE(XORBlock(buf, buf, c.key, iv));
    EXPECT_EQ(buf, plain);
  }
}

TEST(AESCTR, CounterIsOne128BitNumber) {
  const Bytes key(24, 0x11);
  Bytes allOnes(16, 0xFF), zero(16, 0);
  // Zero input yields the bare key stream. Adding one to a counter of all ones wraps to zero
  // through all 16 bytes, so the second block must equal the first block of a stream started at
  // zero.
  auto two = XORBlockAllocate(Bytes(32, 0), key, allOnes);
  auto wrapped = XORBlockAllocate(Bytes(16, 0), key, zero);
  ASSERT_TRUE(two && wrapped);
  EXPECT_EQ(Bytes(two->begin() + 16, two->end()), *wrapped);
}

TEST(AESCTR, BadArguments) {
  const Bytes iv(16, 0), src(8, 1);
  Bytes dst(8);
  auto badKey = XORBlock(dst, src, Bytes(7, 0), iv);
  ASSERT_FALSE(badKey);
  EXPECT_EQ(badKey.error().message(), "crypto/aes: invalid key size 7");
  EXPECT_FALSE(XORBlock(dst, src, Bytes(16, 0), Bytes(12, 0)));
  // One byte less than src, which is refused before the key and IV are looked at.
  Bytes shortDst(7);
  EXPECT_FALSE(XORBlock(shortDst, src, Bytes(16, 0), iv));
}

class FailingWriter final : public Writer {
 public:
  Result<void> Write(std::span<const uint8_t>) override { return Fail(Error::New("disk full")); }
};

TEST(AESCTR, Stream) {
  const Bytes key(32, 7);
  auto iv = GenerateIV();
  ASSERT_TRUE(iv);
  EXPECT_EQ(iv->size(), 16u);
  // Longer than one chunk: three of 65536 bytes and a last one of 3392.
  Bytes src(200000);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 31);
  BufferWriter w;
  ASSERT_TRUE(XORBlockStream(w, src, key, *iv));
  // Would differ from the second chunk on if the counter started over with each chunk.
  EXPECT_EQ(w.bytes(), XORBlockAllocate(src, key, *iv).value());

  // Refuses the first chunk, which shows how the writer's error is wrapped.
  FailingWriter bad;
  auto r = XORBlockStream(bad, src, key, *iv);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "XORBlockStream err: disk full");
}

}  // namespace
}  // namespace kiv::qebdb::y
