/*
 * Checks the start-up tables and the constant parameter sets. The first test calls no Init, so it
 * relies on start-up having run already.
 */
#include "tremind/params.h"

#include <gtest/gtest.h>

namespace kiv::tremind {
namespace {

TEST(TremindTest, TablesAfterStartUp) {
  ASSERT_TRUE(tremindRing.has_value());
  // This is (8380417 - 1) / 32, the gamma2 that ML-DSA-65 uses.
  EXPECT_EQ(tremindRing->gamma2(), 261888u);
  EXPECT_EQ(tremindRing->profile().Name, "ML-DSA-65");
  EXPECT_TRUE(shareLedgerRegistry.empty());
  ASSERT_NE(shamirFieldGF257, nullptr);
  EXPECT_EQ(shamirFieldGF257->Modulus(), 257u);
}

// The sets agree with the FIPS 204 ring profile where they overlap.
TEST(TremindTest, ParameterSets) {
  const auto& p = mlwe::ring::mldsa::Profile65;
  EXPECT_EQ(ParamsP65.K, p.K);
  EXPECT_EQ(ParamsP65.L, p.L);
  EXPECT_EQ(ParamsP65.Eta, p.Eta);
  EXPECT_EQ(ParamsP65.Tau, p.Tau);
  EXPECT_EQ(ParamsP65.Omega, p.Omega);
  for (const Params* s : {&ParamsP44, &ParamsP65, &ParamsP87}) {
    EXPECT_EQ(s->Q, 8380417u);
    EXPECT_EQ(s->N, 256);
    EXPECT_EQ(s->ShamirPrime, 8380417u);
    EXPECT_EQ(s->MaxRestart, 256);
    // Shamir reconstruction divides, and each nonzero value has an inverse only when the modulus
    // is prime.
    EXPECT_TRUE(mlwe::share::isPrime(s->ShamirPrime));
  }
  EXPECT_EQ(ParamsP44.SignatureSize, 2420u);
  EXPECT_EQ(ParamsP87.PrivateKeySize, 4896u);
}

}  // namespace
}  // namespace kiv::tremind
