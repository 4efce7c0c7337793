/*
 * Checks the constants and the pooled hash; Init must have run before the test, which does not
 * call it.
 */
#include "crypto/crypto.h"

#include <string_view>

#include <gtest/gtest.h>

#include "formatting/hex.h"

namespace kiv::crypto {
namespace {

TEST(Crypto, ConstantsAndPooledHash) {
  EXPECT_EQ(secp256k1N, S256().N);
  // The added 1 is the remainder lost when Init halves the odd N.
  EXPECT_EQ(secp256k1halfN * 2 + 1, secp256k1N);
  EXPECT_EQ(Big1, 1);
  std::string_view a = "a", bc = "bc";
  // The parts "a" and "bc" must hash as "abc", with no separator between them.
  auto h = Keccak256Hash({{reinterpret_cast<const uint8_t*>(a.data()), a.size()},
                          {reinterpret_cast<const uint8_t*>(bc.data()), bc.size()}});
  EXPECT_EQ(formatting::HexEncode(h.span()),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(formatting::HexEncode(Keccak256Hash({}).span()),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(NewKeccakState()->Size(), DigestLength);
}

}  // namespace
}  // namespace kiv::crypto
