/*
 * Checks the byte, hex and GMP conversions against each other at the edges: zero, the step from
 * one word to two at 64 and 65 bits, and the full 256 bits. It also pins the range FromBig accepts
 * and which bytes a short destination keeps.
 */
#include "math/uint256/uint256.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiv::math::uint256 {
namespace {

TEST(Uint256, BytesRoundTrip) {
  struct Case {
    std::vector<uint8_t> in;
    int bitlen;
    const char* hex;
  };
  const Case cases[] = {
      {{}, 0, "0x0"},
      {{0x01}, 1, "0x1"},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, 64, "0x8000000000000000"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 65, "0x10000000000000000"},
      {std::vector<uint8_t>(32, 0xff), 256,
       "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    Int v = Int::FromBytes(c.in);
    EXPECT_EQ(v.BitLen(), c.bitlen);
    EXPECT_EQ(v.Hex(), c.hex);
    auto b = v.Bytes32();
    // The output has 32 bytes whatever the input length, so only its last in.size() bytes are
    // compared.
    std::vector<uint8_t> tail(b.end() - static_cast<long>(c.in.size()), b.end());
    EXPECT_EQ(tail, c.in);
    EXPECT_EQ(Int::FromBig(v.ToBig()), v);
  }
}

TEST(Uint256, FromBigRange) {
  mpz_class two256 = mpz_class(1) << 256;
  EXPECT_FALSE(Int::FromBig(two256));
  EXPECT_FALSE(Int::FromBig(-1));
  // 2^256 - 1 is the largest value accepted, one below the refused case above.
  auto max = Int::FromBig(two256 - 1);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->BitLen(), 256);
  EXPECT_EQ(max->Cmp(Int(1)), 1);
  EXPECT_EQ(Int(1).Cmp(*max), -1);
  EXPECT_EQ(Int(7).Cmp(Int(7)), 0);
}

TEST(Uint256, PutBytesDropsHighBytes) {
  Int v = Int::FromBytes(std::vector<uint8_t>{0x01, 0x02, 0x03});
  std::array<uint8_t, 2> two{};
  v.PutBytes(two);
  // The value is right-aligned, so the low bytes 02 03 stay and 01 is dropped.
  EXPECT_EQ(two, (std::array<uint8_t, 2>{0x02, 0x03}));
  EXPECT_TRUE(v.IsUint64());
  EXPECT_EQ(v.Uint64(), 0x010203u);
}

}  // namespace
}  // namespace kiv::math::uint256
