/*
 * Checks the 256-bit constants, exact powers and the big-endian byte export against fixed values.
 * The constants test needs the Init functions to have run beforehand, since the globals start at
 * zero.
 */
#include "math/big/big.h"

#include <gtest/gtest.h>

#include <vector>

#include "math/max_big256.h"
#include "math/safe/safe.h"

namespace kiv::math::big {
namespace {

TEST(Big, Constants) {
  EXPECT_EQ(tt256, mpz_class(1) << 256);
  EXPECT_EQ(tt256m1, tt256 - 1);
  EXPECT_EQ(MaxBig256, tt256m1);
  EXPECT_EQ(kiv::math::MaxBig256, tt256m1);
  EXPECT_EQ(kiv::math::safe::bigZero, 0);
  EXPECT_EQ(kiv::math::safe::bigOne, 1);
  EXPECT_EQ(kiv::math::safe::maxUint64Big, mpz_class("18446744073709551615"));
}

TEST(Big, BigPow) {
  EXPECT_EQ(BigPow(2, 256), tt256);
  EXPECT_EQ(BigPow(5, 0), 1);
  EXPECT_EQ(BigPow(5, -1), 1);
  EXPECT_EQ(BigPow(-3, 3), -27);
  EXPECT_EQ(BigPow(10, 30), mpz_class("1000000000000000000000000000000"));
}

TEST(Big, ReadBits) {
  const struct {
    const char* value;
    std::vector<uint8_t> before, want;
  } cases[] = {
      {"0x0102", {0, 0, 0, 0}, {0, 0, 1, 2}},
      {"0x0102", {0}, {2}},
      {"-0x0102", {0, 0, 0}, {0, 1, 2}},
      {"0", {7, 7}, {7, 7}},
      // Bytes in front of the top word stay; within it, zeros are written.
      {"0x01", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {9, 9, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"0x0102030405060708090a", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"0x0102030405060708090a", {0, 0, 0}, {8, 9, 10}},
  };
  for (const auto& c : cases) {
    // Base 0 makes GMP take the number base from the text, so 0x after an optional minus sign
    // means hexadecimal.
    mpz_class v(c.value, 0);
    std::vector<uint8_t> buf = c.before;
    // For 0x01 in ten bytes, the single value byte rounds up to one 8-byte word, so indexes 2 to 9
    // are written and the two leading 9s survive.
    ReadBits(v, buf);
    EXPECT_EQ(buf, c.want) << c.value << " into " << c.before.size();
  }
}

}  // namespace
}  // namespace kiv::math::big
