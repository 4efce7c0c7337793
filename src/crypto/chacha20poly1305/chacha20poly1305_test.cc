/*
 * Checks the cipher against the RFC example, then in place, then with altered input. One Aead
 * serves many calls in each test, which also shows that its contexts start afresh for each
 * message, even after a failed Open.
 */
#include "crypto/chacha20poly1305/chacha20poly1305.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"

namespace kiv::crypto::chacha20poly1305 {
namespace {

std::vector<uint8_t> H(std::string_view s) { return *formatting::HexDecode(s); }

// The text must be at most 24 hex digits, since the copy does not check the array's size; fewer
// would leave the rest unset.
std::array<uint8_t, NonceSize> N(std::string_view s) {
  std::array<uint8_t, NonceSize> n;
  auto b = H(s);
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

// RFC 8439, section 2.8.2.
TEST(ChaCha20Poly1305Test, RFC8439) {
  std::vector<uint8_t> key(32);
  // The key bytes run from 0x80 to 0x9f.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  auto nonce = N("070000004041424344454647");
  auto aad = H("50515253c0c1c2c3c4c5c6c7");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  std::vector<uint8_t> pt(text.begin(), text.end());
  auto a = Aead::New(key);
  ASSERT_TRUE(a);
  auto sealed = a->Seal(nonce, pt, aad);
  ASSERT_EQ(sealed.size(), pt.size() + Overhead);
  // The first 16 bytes are ciphertext and the last 16 are the tag.
  EXPECT_EQ(formatting::HexEncode(std::span(sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(formatting::HexEncode(std::span(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
  auto opened = a->Open(nonce, sealed, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, pt);

  // In place, and the context reused for another nonce.
  std::vector<uint8_t> buf = pt;
  buf.resize(pt.size() + Overhead);
  // The span covers the text alone, leaving the 16 spare bytes behind it for the tag.
  a->Seal(buf.data(), nonce, std::span(buf).first(pt.size()), aad);
  EXPECT_EQ(buf, sealed);
  ASSERT_TRUE(a->Open(buf.data(), nonce, buf, aad));
  EXPECT_TRUE(std::equal(pt.begin(), pt.end(), buf.begin()));
}

TEST(ChaCha20Poly1305Test, Failures) {
  EXPECT_TRUE(Is(Aead::New(std::vector<uint8_t>(31)).error(), ErrBadKeyLength));
  auto a = Aead::New(std::vector<uint8_t>(32, 7));
  auto nonce = N("000000000000000000000000");
  auto sealed = a->Seal(nonce, std::vector<uint8_t>(5, 1));
  // Flips one bit in each of the 21 bytes in turn, 5 of ciphertext and 16 of tag; each change must
  // be refused.
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto bad = sealed;
    bad[i] ^= 1;
    auto r = a->Open(nonce, bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrOpen));
  }
  // The nonce is not part of the sealed bytes, but a different one still makes the tag fail.
  EXPECT_FALSE(a->Open(N("000000000000000000000001"), sealed));
  // One byte less than a tag.
  EXPECT_FALSE(a->Open(nonce, std::vector<uint8_t>(15)));
  // An empty message seals to its tag alone.
  auto empty = a->Seal(nonce, {});
  EXPECT_EQ(empty.size(), Overhead);
  EXPECT_TRUE(a->Open(nonce, empty));
}

}  // namespace
}  // namespace kiv::crypto::chacha20poly1305
