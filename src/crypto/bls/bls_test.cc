/*
 * Checks BLS keys, signatures and their encodings against a JSON file of vectors, then against
 * inputs that must be refused. The vector tests take hex from the file, build a key, and compare
 * the hex of each result, so a difference in byte order or encoding shows up as well as a wrong
 * value. The rejection tests start from valid encodings or hand-made points and check which
 * sentinel error comes back. The tests share no state: those that need vectors load the file for
 * themselves.
 */
#include "crypto/bls/bls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "formatting/hex.h"

namespace kiv::crypto::bls {
namespace {

using formatting::HexDecode;
using formatting::HexEncode;

// Parsing throws when the file at KIV_BLS_VECTORS is missing or malformed, so the calling test
// fails rather than running without data.
nlohmann::json Vectors() {
  std::ifstream in(KIV_BLS_VECTORS);
  return nlohmann::json::parse(in);
}

// Vectors from an independent implementation (testing/vectors/bls).
TEST(BLSTest, KeyGenerationMatchesVectors) {
  const auto v = Vectors();
  // An empty list would let the loop pass without checking anything.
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

// Here the scalar comes in as bytes and the public key through PublicFromSecretKey, the route that
// can fail, where the test above uses FromIKM and the member function.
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

TEST(BLSTest, SignaturesMatchVectorsAndVerify) {
  const auto v = Vectors();
  ASSERT_FALSE(v["signatures"].empty());
  for (const auto& e : v["signatures"]) {
    auto skBytes = HexDecode(e["sk"].get<std::string>());
    auto msg = HexDecode(e["msg"].get<std::string>());
    ASSERT_TRUE(skBytes && msg);
    auto sk = SecretKey::FromBytes(*skBytes);
    ASSERT_TRUE(sk);
    // BLS signing uses no randomness, so the same key and message must give exactly the bytes in
    // the vector.
    Signature sig = sk->Sign(*msg);
    EXPECT_EQ(HexEncode(SignatureToBytes(&sig)), e["sig"].get<std::string>());
    PublicKey pk = sk->PublicKey();
    EXPECT_TRUE(Verify(pk, sig, *msg));
    // Another message, or another key, does not verify.
    std::vector<uint8_t> other = *msg;
    // A single trailing zero byte is enough to make a different message, even though the original
    // is still its prefix.
    other.push_back(0);
    EXPECT_FALSE(Verify(pk, sig, other));
    // This is a well-formed key, so the refusal comes from the mismatch with the signature and not
    // from a bad encoding.
    PublicKey stranger = SecretKey::FromIKM(std::vector<uint8_t>(32, 7)).PublicKey();
    EXPECT_FALSE(Verify(stranger, sig, *msg));
    // Both forms parse back to the same values.
    auto parsedSig = SignatureFromBytes(SignatureToBytes(&sig));
    ASSERT_TRUE(parsedSig);
    EXPECT_TRUE(Verify(pk, *parsedSig, *msg));
    auto parsedPK = PublicKeyFromCompressedBytes(PublicKeyToCompressedBytes(&pk));
    ASSERT_TRUE(parsedPK);
    // The compressed form carries x and a sign flag, so comparing uncompressed bytes also checks
    // that the right y was recovered.
    EXPECT_EQ(PublicKeyToUncompressedBytes(&*parsedPK), PublicKeyToUncompressedBytes(&pk));
  }
}

// Public keys take 48 bytes compressed and signatures 96. In the first byte, 0x80 marks a
// compressed point and 0xc0 adds the flag for the identity.
TEST(BLSTest, RejectsInvalidPointEncodings) {
  SecretKey sk = SecretKey::FromIKM(std::vector<uint8_t>(32, 1));
  PublicKey pk = sk.PublicKey();
  const std::vector<uint8_t> pkBytes = PublicKeyToCompressedBytes(&pk);
  Signature sig = sk.Sign(std::vector<uint8_t>{1, 2, 3});
  const std::vector<uint8_t> sigBytes = SignatureToBytes(&sig);
  // A compressed encoding of x = last (and the given flags in the first byte).
  auto withX = [](size_t n, uint8_t flags, uint8_t last) {
    std::vector<uint8_t> b(n, 0);
    b[0] = flags;
    b.back() = last;
    return b;
  };
  // Takes its argument by value, as does the next helper, so the valid encoding stays intact for
  // the other cases.
  auto cut = [](std::vector<uint8_t> b) {
    b.pop_back();
    return b;
  };
  auto plain = [](std::vector<uint8_t> b) {
    b[0] &= 0x7f;  // the compression flag cleared
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    const Sentinel* want;
  };
  // Two kinds of failure are kept apart: bytes that give no curve point, and points that decode
  // but are not acceptable keys. On y^2 = x^3 + 4, x = 0 gives y^2 = 4 and so a real point, which
  // only the group check can refuse; x = 1 gives 5, which has no square root in the field.
  std::vector<Case> keys = {
      {"empty", {}, &ErrFailedPublicKeyDecompress},
      {"one byte short", cut(pkBytes), &ErrFailedPublicKeyDecompress},
      {"not compressed", plain(pkBytes), &ErrFailedPublicKeyDecompress},
      {"x = 1, off the curve", withX(48, 0x80, 1), &ErrFailedPublicKeyDecompress},
      {"x = 0, on the curve outside the group", withX(48, 0x80, 0), &ErrInvalidPublicKey},
      {"identity", withX(48, 0xc0, 0), &ErrInvalidPublicKey},
  };
  for (const auto& c : keys) {
    auto p = PublicKeyFromCompressedBytes(c.in);
    ASSERT_FALSE(p) << c.name;
    EXPECT_TRUE(Is(p.error(), *c.want)) << c.name << ": " << p.error().message();
  }
  std::vector<Case> sigs = {
      {"empty", {}, &ErrFailedSignatureDecompress},
      {"one byte short", cut(sigBytes), &ErrFailedSignatureDecompress},
      {"not compressed", plain(sigBytes), &ErrFailedSignatureDecompress},
      {"x = 0, off the curve", withX(96, 0x80, 0), &ErrFailedSignatureDecompress},
      {"identity", withX(96, 0xc0, 0), &ErrInvalidSignature},
  };
  for (const auto& c : sigs) {
    auto q = SignatureFromBytes(c.in);
    ASSERT_FALSE(q) << c.name;
    EXPECT_TRUE(Is(q.error(), *c.want)) << c.name << ": " << q.error().message();
  }
  // A null signature gives empty bytes rather than an error.
  EXPECT_TRUE(SignatureToBytes(nullptr).empty());
}

TEST(BLSTest, RejectsInvalidScalars) {
  const std::string r = "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001";
  // Valid scalars run from 1 to r - 1. The cases are zero, r itself, a value above r, and 62
  // digits, which make 31 bytes instead of 32. All are valid hex, so the refusal comes from
  // FromBytes and not from HexDecode.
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
  // Building the string from the whole array means a stray terminating zero byte would count as an
  // extra character and fail the comparison.
  EXPECT_EQ(std::string(ciphersuiteBytes[1].begin(), ciphersuiteBytes[1].end()),
            "BLS_POP_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_");
}

}  // namespace
}  // namespace kiv::crypto::bls
