/*
 * Compares the helpers with published digests and checks the exact length rules of the
 * conversions. Hex and Span turn bytes into readable text and literals into byte views.
 */
#include "crypto/hash/hashing.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::crypto::hash {
namespace {

std::string Hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    // High nibble first, so 0x7b becomes "7b".
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// A view over the caller's characters, which must outlive it; string literals do.
std::span<const uint8_t> Span(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HashingTest, KnownDigests) {
  EXPECT_EQ(Hex(ComputeHash256(Span(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(ComputeHash160(Span("abc"))), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
  // The last four bytes of the empty-input digest expected above.
  EXPECT_EQ(Hex(Checksum(Span(""), 4)), "7852b855");
  // Address of a public key is RIPEMD-160 of its SHA-256.
  EXPECT_EQ(PubkeyBytesToAddress(Span("abc")), ComputeHash160(ComputeHash256(Span("abc"))));
}

TEST(HashingTest, ToHashLengths) {
  std::vector<uint8_t> b32(32, 7), b20(20, 7), b33(33, 7);
  ASSERT_TRUE(ToHash256(b32).has_value());
  EXPECT_EQ((*ToHash256(b32))[31], 7);
  ASSERT_TRUE(ToHash160(b20).has_value());
  auto bad = ToHash256(b20);
  ASSERT_FALSE(bad);
  // The sentinel must still be found after Errorf has added the lengths to the message.
  EXPECT_TRUE(Is(bad.error(), ErrInvalidHashLen));
  EXPECT_EQ(bad.error().message(), "invalid hash length: expected 32 bytes but got 20");
  // An input that is too long must fail as well, not be cut to 20 bytes.
  EXPECT_EQ(ToHash160(b33).error().message(), "invalid hash length: expected 20 bytes but got 33");
}

}  // namespace
}  // namespace kiv::crypto::hash
