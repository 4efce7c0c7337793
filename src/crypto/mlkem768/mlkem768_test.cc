/*
 * Tests ML-KEM-768 against a stored answer, then its rejection behaviour and key checks. The first
 * test fixes seed and message, so its outputs are reproducible; the second encapsulates with fresh
 * randomness and therefore compares results only with each other.
 */
#include "crypto/mlkem768/mlkem768.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "formatting/hex.h"

namespace kiv::crypto::mlkem768 {
namespace {

std::vector<uint8_t> H(const std::string& s) { return *formatting::HexDecode(s); }

// Lets the vectors hold short digests in place of the 1184-byte key and the 1088-byte ciphertext.
std::string Sha256Hex(std::span<const uint8_t> b) {
  uint8_t d[32];
  SHA256(b.data(), b.size(), d);
  return formatting::HexEncode(d);
}

// Made with an independent ML-KEM-768 (testing/vectors/age).
TEST(MLKEM768Test, KnownAnswer) {
  std::ifstream in(KIV_KEM_VECTORS);
  auto v = nlohmann::json::parse(in)["mlkem768"];
  auto seed = H(v["seed"]);
  auto dk = DecapsulationKey::FromSeed(std::span<const uint8_t, SeedSize>(seed.data(), SeedSize));
  EXPECT_EQ(Sha256Hex(dk.Encapsulation()), v["ek_sha256"]);
  auto m = H(v["m"]);
  auto e = EncapsulateDerand(dk.Encapsulation(), std::span<const uint8_t, 32>(m.data(), 32));
  ASSERT_TRUE(e);
  EXPECT_EQ(Sha256Hex(e->ct), v["ct_sha256"]);
  EXPECT_EQ(formatting::HexEncode(e->ss), v["ss"]);
  auto ss = dk.Decapsulate(e->ct);
  ASSERT_TRUE(ss);
  EXPECT_EQ(*ss, e->ss);
}

TEST(MLKEM768Test, ImplicitRejectionAndChecks) {
  std::array<uint8_t, SeedSize> seed{};
  auto dk = DecapsulationKey::FromSeed(seed);
  auto e = Encapsulate(dk.Encapsulation());
  ASSERT_TRUE(e);
  auto ct = e->ct;
  // The length stays right, so decapsulation still succeeds but must yield another secret.
  ct[5] ^= 1;
  auto ss = dk.Decapsulate(ct);
  ASSERT_TRUE(ss);
  EXPECT_NE(*ss, e->ss);
  EXPECT_TRUE(Is(dk.Decapsulate(std::span(ct).first(100)).error(), ErrInvalidCiphertext));

  auto ek = dk.Encapsulation();
  EXPECT_TRUE(CheckEncapsulationKey(ek));
  EXPECT_TRUE(Is(CheckEncapsulationKey(std::span(ek).first(1183)).error(), ErrInvalidKeyLength));
  // The second coefficient of the last triple set to q: not reduced.
  auto bad = ek;
  // In the triple at 1149 to 1151, the second coefficient is the high nibble of byte 1150 plus all
  // of byte 1151. As 3329 is 0xD01, the nibble becomes 1 and byte 1151 becomes 0xD0.
  bad[1150] = static_cast<uint8_t>((bad[1150] & 0x0F) | ((3329 & 0x0F) << 4));
  bad[1151] = static_cast<uint8_t>(3329 >> 4);
  EXPECT_TRUE(Is(CheckEncapsulationKey(bad).error(), ErrInvalidKey));
  EXPECT_FALSE(Encapsulate(bad));
  // The seed of the matrix is not checked.
  auto seedOnly = ek;
  // Byte 1183 is the last of the 32 seed bytes, past the 1152 that hold coefficients.
  seedOnly[1183] ^= 0xFF;
  EXPECT_TRUE(CheckEncapsulationKey(seedOnly));
}

}  // namespace
}  // namespace kiv::crypto::mlkem768
