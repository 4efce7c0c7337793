/*
 * Tests cb58 text against known strings, by round trips and by its error messages, with a few
 * checks of plain base58 beneath it. The sizes and strings are chosen to sit on either side of the
 * limits in the codec.
 */
#include "crypto/cb58/cb58.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "crypto/cb58/base58.h"

namespace kiv::crypto::cb58 {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Cb58Test, EncodeKnown) {
  EXPECT_EQ(*Encode(B("abc")), "4h3cAa8JbE");
  // Each leading zero byte becomes one "1", so 32 of them precede the digits of the checksum.
  EXPECT_EQ(*Encode(std::vector<uint8_t>(32, 0)), "11111111111111111111111111111111LpoYY");
  EXPECT_EQ(*Encode(std::vector<uint8_t>(20, 0)), "111111111111111111116DBWJs");
}

TEST(Cb58Test, RoundTripSizes) {
  // 60 and 61 lie on either side of the payload size that Encode keeps on the stack. 200 also
  // pushes the base58 digit and word buffers onto the heap.
  for (size_t n : {0, 1, 19, 20, 28, 29, 32, 60, 61, 200}) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 37 + (i % 3 == 0 ? 0 : 1));
    // Sizes 0 and 1 are left out because p[1] would be out of range.
    if (n > 2) p[0] = p[1] = 0;  // leading zeros survive
    auto text = Encode(p);
    ASSERT_TRUE(text);
    auto back = Decode(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, p) << n;
  }
}

TEST(Cb58Test, DecodeErrors) {
  // The messages are compared in full, wrapping prefix included. The last case is the valid text
  // of "abc" with its final character changed, so it decodes but fails the checksum.
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"111", "input string is smaller than the checksum size"},
      {"1111", "invalid input checksum"},
      {"", "base58 decoding error: zero length string"},
      {"0abc", "base58 decoding error: Invalid base58 digit ('0')"},
      {"abIc", "base58 decoding error: Invalid base58 digit ('I')"},
      {"ab\xc3\xa9", "base58 decoding error: High-bit set on invalid digit"},
      {"4h3cAa8JbF", "invalid input checksum"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_TRUE(Is(Decode("").error(), ErrBase58Decoding));
  EXPECT_TRUE(Is(Decode("111").error(), ErrMissingChecksum));
  EXPECT_TRUE(Is(Decode("1111").error(), ErrBadChecksum));
}

// The length is kMaxPayload + 1, the smallest that Encode refuses.
TEST(Cb58Test, EncodeOverflow) {
  // Reserve address space only; the length check comes before any read.
  const size_t n = 2147483644;
  void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto r = Encode({static_cast<const uint8_t*>(p), n});
  munmap(p, n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "encoding overflow");
}

TEST(Base58Test, LeadingOnesAreZeroBytes) {
  EXPECT_EQ(*Base58Decode("1"), std::vector<uint8_t>({0}));
  // "2" is the digit 1, and each "1" before it adds a zero byte.
  EXPECT_EQ(*Base58Decode("112"), std::vector<uint8_t>({0, 0, 1}));
  // "z" is the last letter of the alphabet, so its value is 57.
  EXPECT_EQ(*Base58Decode("z"), std::vector<uint8_t>({57}));
  EXPECT_EQ(Base58Encode(std::vector<uint8_t>({0, 0, 1})), "112");
}

}  // namespace
}  // namespace kiv::crypto::cb58
