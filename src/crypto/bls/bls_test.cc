#include "crypto/bls/bls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "formatting/hex.h"

namespace kiv::crypto::bls {
namespace {

using formatting::HexDecode;
using formatting::HexEncode;

nlohmann::json Vectors() {
  std::ifstream in(KIV_BLS_VECTORS);
  return nlohmann::json::parse(in);
}

// Vectors from an independent implementation (testing/vectors/bls).
TEST(BLSTest, KeyGenerationMatchesVectors) {
  const auto v = Vectors();
  ASSERT_FALSE(v["from_ikm"].empty());
  for (const auto& e : v["from_ikm"]) {
    auto ikm = HexDecode(e["ikm"].get<std::string>());
    ASSERT_TRUE(ikm);
    SecretKey sk = SecretKey::FromIKM(*ikm);
    EXPECT_EQ(HexEncode(sk.Bytes()), e["sk"].get<std::string>());
    PublicKey pk = sk.PublicKey();
    EXPECT_EQ(HexEncode(PublicKeyToUncompressedBytes(&pk)), e["pk_uncompressed"].get<std::string>());
    EXPECT_EQ(HexEncode(PublicKeyToCompressedBytes(&pk)), e["pk_compressed"].get<std::string>());
  }
}

TEST(BLSTest, PublicKeysOfFixedScalarsMatchVectors) {
  const auto v = Vectors();
  ASSERT_FALSE(v["from_scalar"].empty());
  for (const auto& e : v["from_scalar"]) {
    auto bytes = HexDecode(e["sk"].get<std::string>());
    ASSERT_TRUE(bytes);
    auto sk = SecretKey::FromBytes(*bytes);
    ASSERT_TRUE(sk) << e["sk"];
    auto pk = PublicFromSecretKey(&*sk);
    ASSERT_TRUE(pk);
    EXPECT_EQ(HexEncode(PublicKeyToUncompressedBytes(&*pk)), e["pk_uncompressed"].get<std::string>());
  }
}

TEST(BLSTest, RejectsInvalidScalars) {
  const std::string r = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
  for (const std::string& hex : {std::string(64, '0'), r, std::string(64, 'f'), std::string(62, '1')}) {
    auto bytes = HexDecode(hex);
    ASSERT_TRUE(bytes);
    auto sk = SecretKey::FromBytes(*bytes);
    ASSERT_FALSE(sk) << hex;
    EXPECT_TRUE(Is(sk.error(), ErrFailedSecretKeyDeserialize));
  }
}

TEST(BLSTest, AbsentKeys) {
  EXPECT_FALSE(PublicFromSecretKey(nullptr).has_value());
  EXPECT_TRUE(PublicKeyToUncompressedBytes(nullptr).empty());
  EXPECT_TRUE(PublicKeyToCompressedBytes(nullptr).empty());
}

TEST(BLSTest, CiphersuiteBytes) {
  ASSERT_EQ(ciphersuiteBytes[0].size(), ciphersuiteSignature.size());
  EXPECT_EQ(std::string(ciphersuiteBytes[1].begin(), ciphersuiteBytes[1].end()),
            "BLS_POP_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_");
}

}  // namespace
}  // namespace kiv::crypto::bls
