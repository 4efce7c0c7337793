/*
 * Checks the free functions and PrivateKey against the key agreement vectors of RFC 7748, and
 * checks that low-order points and wrong lengths come back as errors. The PrivateKey test repeats
 * the scalar and expected values of the first test, so both ways of calling must give the same
 * bytes.
 */
#include "crypto/x25519/x25519.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"

namespace kiv::crypto::x25519 {
namespace {

// Dereferences the decoded result without a check, so it is only for valid hex literals.
std::vector<uint8_t> H(std::string_view s) { return *formatting::HexDecode(s); }

TEST(X25519Test, RFC7748KeyAgreement) {
  auto a = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto b = H("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto pa = ScalarBaseMult(a);
  auto pb = ScalarBaseMult(b);
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(formatting::HexEncode(*pa),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(formatting::HexEncode(*pb),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto s1 = X25519(a, *pb);
  auto s2 = X25519(b, *pa);
  ASSERT_TRUE(s1 && s2);
  // Each side joins its own scalar with the other's public key. Equality alone would also hold for
  // a consistent mistake, so the next check ties the secret to the published value.
  EXPECT_EQ(*s1, *s2);
  EXPECT_EQ(formatting::HexEncode(*s1),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(X25519Test, LowOrderPointsRefused) {
  auto k = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // X25519 clears the low three bits of the scalar, which makes it a multiple of 8. That sends
  // each of these small-order points to zero whatever k is, so one scalar is enough.
  for (const char* p : {
           "0000000000000000000000000000000000000000000000000000000000000000",
           "0100000000000000000000000000000000000000000000000000000000000000",
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       }) {
    auto r = X25519(k, H(p));
    // ASSERT leaves the test here on an unexpected success, before r.error() is read.
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(Is(r.error(), ErrLowOrder));
  }
  // The point has the right length, so the refusal comes from the 31-byte scalar alone.
  EXPECT_FALSE(X25519(std::vector<uint8_t>(31), H("0900000000000000000000000000000000000000000000000000000000000000")));
}

}  // namespace
}  // namespace kiv::crypto::x25519

namespace kiv::crypto::x25519 {
namespace {

TEST(X25519Test, PrivateKeyMatchesFunctions) {
  auto a = H("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto k = PrivateKey::New(a);
  ASSERT_TRUE(k);
  EXPECT_EQ(formatting::HexEncode(k->Public()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto s = k->ECDH(H("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(s);
  EXPECT_EQ(formatting::HexEncode(*s),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Thirty-two zero bytes pass the length check, so this error comes from the derivation itself.
  EXPECT_TRUE(Is(k->ECDH(std::vector<uint8_t>(32)).error(), ErrLowOrder));
  EXPECT_TRUE(Is(PrivateKey::New(std::vector<uint8_t>(31)).error(), ErrBadLength));
}

}  // namespace
}  // namespace kiv::crypto::x25519
