/*
 * Runs RFC 5869 test vectors through Extract and Key, then probes both sides of the output limit.
 */
#include "crypto/hkdf/hkdf.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"

namespace kiv::crypto::hkdf {
namespace {

// For valid hex literals, since the decoding result is dereferenced unchecked.
std::vector<uint8_t> H(std::string_view s) { return *formatting::HexDecode(s); }

TEST(HKDFTest, RFC5869Case1) {
  auto ikm = std::vector<uint8_t>(22, 0x0b);
  auto salt = H("000102030405060708090a0b0c");
  auto info = H("f0f1f2f3f4f5f6f7f8f9");
  EXPECT_EQ(formatting::HexEncode(Extract(salt, ikm)),
            "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes need a full block and 10 bytes of a second, so chaining and truncation are both
  // covered.
  std::vector<uint8_t> okm(42);
  ASSERT_TRUE(Key(ikm, salt, info, okm));
  EXPECT_EQ(formatting::HexEncode(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(HKDFTest, RFC5869Case3EmptySaltAndInfo) {
  auto ikm = std::vector<uint8_t>(22, 0x0b);
  std::vector<uint8_t> okm(42);
  // The empty salt also exercises the empty-key branch of HMAC.
  ASSERT_TRUE(Key(ikm, {}, {}, okm));
  EXPECT_EQ(formatting::HexEncode(okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(HKDFTest, OutputLimit) {
  // 255 * 32 + 1 = 8161 bytes, one more than the counter can cover.
  std::vector<uint8_t> big(MaxOutput + 1);
  auto r = Expand(std::vector<uint8_t>(32, 1), {}, big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTooLong));
  // Exactly 8160 bytes must pass, which takes the block counter to 255.
  std::vector<uint8_t> max(MaxOutput);
  EXPECT_TRUE(Expand(std::vector<uint8_t>(32, 1), {}, max));
}

}  // namespace
}  // namespace kiv::crypto::hkdf
