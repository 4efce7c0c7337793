/*
 * Checks the suite against known answers in a JSON file and then its failure paths. The first test
 * follows one exchange from seed to opened messages; the second alters one input at a time and
 * expects the matching error.
 */
#include "crypto/hpke/hpke.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "formatting/hex.h"

namespace kiv::crypto::hpke {
namespace {

std::vector<uint8_t> H(const std::string& s) { return *formatting::HexDecode(s); }

// Made with an independent HPKE and X-Wing (testing/vectors/age).
TEST(HPKETest, KnownAnswerWithXWing) {
  std::ifstream in(KIV_KEM_VECTORS);
  auto v = nlohmann::json::parse(in)["xwing_hpke"];
  auto seed = H(v["seed"]);
  // The fixed-extent span needs the decoded seed to be 32 bytes long.
  auto sk = xwing::PrivateKey::FromSeed(std::span<const uint8_t, xwing::SeedSize>(seed.data(), 32));
  auto pk = sk.Public();
  uint8_t d[32];
  // The vector file stores a digest of the public key in place of the key.
  SHA256(pk.data(), pk.size(), d);
  EXPECT_EQ(formatting::HexEncode(d), v["pk_sha256"]);

  auto eseed = H(v["eseed"]);
  auto info = H(v["info"]), aad = H(v["aad"]), pt = H(v["pt"]);
  auto s = SetupBaseSDerand(pk, info, std::span<const uint8_t, 64>(eseed.data(), 64));
  ASSERT_TRUE(s);
  EXPECT_EQ(formatting::HexEncode(s->enc), v["enc"]);
  EXPECT_EQ(formatting::HexEncode(*s->ctx.Seal(aad, pt)), v["ct1"]);
  // The second Seal uses sequence number 1 and no associated data, so ct2 differs from ct1 for the
  // same plaintext.
  EXPECT_EQ(formatting::HexEncode(*s->ctx.Seal({}, pt)), v["ct2"]);

  auto r = SetupBaseR(s->enc, sk, info);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->Open(aad, H(v["ct1"])), pt);
  // The sequence number moves on: the second message opens next.
  EXPECT_EQ(*r->Open({}, H(v["ct2"])), pt);
}

TEST(HPKETest, Failures) {
  std::array<uint8_t, 32> seed{1};
  auto sk = xwing::PrivateKey::FromSeed(seed);
  auto pk = sk.Public();
  auto s = SetupBaseS(pk, {});
  ASSERT_TRUE(s);
  auto ct = *s->ctx.Seal({}, std::vector<uint8_t>{1, 2, 3});
  // Another info, another key.
  auto r = SetupBaseR(s->enc, sk, std::vector<uint8_t>{1});
  // Setup succeeds in spite of the other info; the mismatch shows in Open.
  ASSERT_TRUE(r);
  EXPECT_TRUE(Is(r->Open({}, ct).error(), ErrOpen));
  auto r2 = SetupBaseR(s->enc, sk, {});
  EXPECT_TRUE(Is(r2->Open(std::vector<uint8_t>{9}, ct).error(), ErrOpen));
  // The failed Open before it must not have advanced the counter, or this message, sealed with
  // number 0, would not open.
  EXPECT_TRUE(r2->Open({}, ct));
  // One byte short of the 1120-byte encapsulation.
  EXPECT_TRUE(Is(SetupBaseR(std::span(s->enc).first(1119), sk, {}).error(), xwing::ErrCiphertextLength));
  // One byte short of the 1216-byte public key.
  EXPECT_TRUE(Is(SetupBaseS(std::span(pk).first(1215), {}).error(), xwing::ErrPublicKeyLength));
  // A low-order X25519 part of the public key.
  auto low = pk;
  // The X25519 key follows the 1184 bytes of the ML-KEM part; all zeros is a low-order point.
  std::fill(low.begin() + 1184, low.end(), 0);
  EXPECT_TRUE(Is(SetupBaseS(low, {}).error(), x25519::ErrLowOrder));
}

}  // namespace
}  // namespace kiv::crypto::hpke
