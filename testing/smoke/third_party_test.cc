// The fetched C libraries: each builds, links and does its basic job.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "blst.hpp"

extern "C" {
#include "crypto_kem/ml-kem-768/clean/api.h"
#include "crypto_sign/ml-dsa-65/clean/api.h"
}

namespace {

// The 32 input bytes are the least that BLS key generation accepts. The public key is then written
// out and read back, so the checks below run on the decoded point.
TEST(ThirdPartyTest, BlstKeyGenToG1PublicKey) {
  std::array<uint8_t, 32> ikm{};
  for (size_t i = 0; i < ikm.size(); ++i) ikm[i] = static_cast<uint8_t>(i);
  blst::SecretKey sk;
  sk.keygen(ikm.data(), ikm.size());
  blst::P1 pk(sk);
  // An uncompressed G1 point is two 48-byte coordinates, hence 96 bytes.
  std::array<uint8_t, 96> raw;
  pk.serialize(raw.data());
  blst::P1_Affine back(raw.data(), raw.size());
  // Decoding alone does not prove membership of the prime-order subgroup. The point at infinity is
  // a member, so it needs its own check.
  EXPECT_TRUE(back.in_group());
  EXPECT_FALSE(back.is_inf());
  // Key generation is deterministic in its input.
  blst::SecretKey sk2;
  sk2.keygen(ikm.data(), ikm.size());
  std::array<uint8_t, 96> raw2;
  blst::P1(sk2).serialize(raw2.data());
  EXPECT_EQ(raw, raw2);
}

TEST(ThirdPartyTest, MlKem768RoundTrip) {
  std::vector<uint8_t> pk(PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES);
  std::vector<uint8_t> sk(PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES);
  std::vector<uint8_t> ct(PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES);
  std::array<uint8_t, 32> ss1, ss2;
  ASSERT_EQ(PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair(pk.data(), sk.data()), 0);
  ASSERT_EQ(PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc(ct.data(), ss1.data(), pk.data()), 0);
  ASSERT_EQ(PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(ss2.data(), ct.data(), sk.data()), 0);
  // Decapsulation returns 0 even for a ciphertext that does not match the key, so only comparing
  // the secrets shows that the round trip worked.
  EXPECT_EQ(ss1, ss2);
}

TEST(ThirdPartyTest, MlDsa65SignVerifyWithContext) {
  std::vector<uint8_t> pk(PQCLEAN_MLDSA65_CLEAN_CRYPTO_PUBLICKEYBYTES);
  std::vector<uint8_t> sk(PQCLEAN_MLDSA65_CLEAN_CRYPTO_SECRETKEYBYTES);
  ASSERT_EQ(PQCLEAN_MLDSA65_CLEAN_crypto_sign_keypair(pk.data(), sk.data()), 0);
  // sizeof counts the terminating NUL, so 8 message bytes and 4 context bytes are signed.
  const uint8_t msg[] = "message";
  const uint8_t ctx[] = "ctx";
  std::vector<uint8_t> sig(PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES);
  size_t siglen = 0;
  ASSERT_EQ(PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature_ctx(sig.data(), &siglen, msg, sizeof(msg),
                                                            ctx, sizeof(ctx), sk.data()),
            0);
  EXPECT_EQ(PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(sig.data(), siglen, msg, sizeof(msg), ctx,
                                                         sizeof(ctx), pk.data()),
            0);
  // Signature, message and key stay the same here, so the refusal can come only from the context.
  const uint8_t other[] = "other";
  EXPECT_NE(PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(sig.data(), siglen, msg, sizeof(msg), other,
                                                         sizeof(other), pk.data()),
            0);
}

}  // namespace
