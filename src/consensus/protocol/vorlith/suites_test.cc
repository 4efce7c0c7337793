/*
 * Checks the suite index, its two refusals and the default signature verifiers. The tests read
 * tables that Init must already have filled, since none of them calls it. The verifier test starts
 * from stored signatures and changes one input at a time.
 */
#include "consensus/protocol/vorlith/suites.h"

#include <gtest/gtest.h>

#include "formatting/hex.h"
#include "vectors/catalogue.h"

namespace kiv::consensus::protocol::vorlith {
namespace {

TEST(Suites, Index) {
  EXPECT_EQ(SuiteCount(), 15u);
  const Suite* g = SuiteByID("Kiv-J5X-MLDSA65-Groth16-v1");
  ASSERT_NE(g, nullptr);
  // The catalogue row holds zero for leg and mode; these values come from the lane of
  // j5x-mldsa-rollup.
  EXPECT_EQ(g->Leg, LegTremindMLDSA);
  EXPECT_EQ(g->Mode, EvidenceJ5XRollup);
  EXPECT_EQ(g->ParamSet, 66);
  EXPECT_EQ(g->Assumption, AssumptionClassicalSuccinct);
  const Suite* bls = SuiteByID("Kiv-Glisk-BLS12381-v1");
  ASSERT_NE(bls, nullptr);
  EXPECT_EQ(bls->Leg, LegClassical);
  EXPECT_EQ(bls->Mode, EvidenceClassicalAggregate);
  EXPECT_EQ(productionSuites[0].Leg, 0);  // the catalogue row is unchanged
  EXPECT_EQ(productionSuites[0].Mode, 0);
  const Suite* slh = SuiteByID("Kiv-Brontel-SLHDSA192s-STARK-v1");
  ASSERT_NE(slh, nullptr);
  EXPECT_EQ(slh->Leg, LegBrontelSLHDSA);
  EXPECT_EQ(slh->Mode, EvidenceBrontelRollup);
  EXPECT_EQ(SuiteByID("Kiv-Unknown"), nullptr);
  ASSERT_NE(LaneByKind("saffle-ringtail"), nullptr);
  EXPECT_EQ(LaneByKind("saffle-ringtail")->leg, LegSaffleLattice);
}

TEST(Suites, MalformedCatalogueStops) {
  const Suite unknown[] = {{"X", "no-such-kind", LegKind(0), EvidenceMode(0), 1, AssumptionNative}};
  // EXPECT_EXIT runs the call in a child process, so the stop with code 2 leaves this process and
  // its index untouched.
  EXPECT_EXIT(internal::IndexSuites(unknown), testing::ExitedWithCode(2),
              "vorlith: suite \"X\" names unknown evidence kind \"no-such-kind\"");
  // One row is enough, because Init has already indexed the same ID.
  const Suite dup[] = {productionSuites[3]};
  EXPECT_EXIT(internal::IndexSuites(dup), testing::ExitedWithCode(2),
              "vorlith: duplicate evidence suite id: \"Kiv-Tremind-RUVEK-MLDSA87\"");
}

// Signatures made by @noble/post-quantum (testing/vectors/catalogues).
using Vector = vectors::Signature;
Vector Load(std::string_view name) { return vectors::CatalogueSignature(name); }

TEST(Verifiers, DefaultsAcceptIndependentSignatures) {
  const std::pair<QuorumSchemeID, const char*> schemes[] = {
      {QuorumSchemeMLDSA44, "ML-DSA-44"},          {QuorumSchemeMLDSA65, "ML-DSA-65"},
      {QuorumSchemeMLDSA87, "ML-DSA-87"},          {QuorumSchemeSLHDSA192s, "SLH-DSA-SHAKE-192s"},
      {QuorumSchemeSLHDSA192f, "SLH-DSA-SHAKE-192f"}, {QuorumSchemeSLHDSA256s, "SLH-DSA-SHAKE-256s"},
  };
  for (auto [scheme, name] : schemes) {
    SCOPED_TRACE(name);
    quorumVerifyFn verify = DefaultQuorumVerifier(scheme);
    ASSERT_NE(verify, nullptr);
    Vector v = Load(name);
    EXPECT_TRUE(verify(v.pk, v.msg, v.ctx, v.sig));
    auto bad = v.sig;
    // One bit flips a third of the way in. The length stays right, so the refusal must come from
    // verification and not from a size check.
    bad[bad.size() / 3] ^= 0x10;
    EXPECT_FALSE(verify(v.pk, v.msg, v.ctx, bad));
    // This can only fail as expected if the stored vector has a non-empty context.
    EXPECT_FALSE(verify(v.pk, v.msg, {}, v.sig));
  }
  // Wrong sizes are refused without verifying.
  std::vector<uint8_t> k1312(1312), sig16224(16224), k48(48);
  // A 1312-byte key belongs to ML-DSA-44, while ML-DSA-65 uses 1952 bytes. The signature has the
  // right 3309 bytes, so the key size alone is at fault.
  EXPECT_FALSE(DefaultQuorumVerifier(QuorumSchemeMLDSA65)(k1312, {}, {}, std::vector<uint8_t>(3309)));
  // Here the 48-byte key fits and the signature does not: 16224 bytes is the 192s size, while 192f
  // uses 35664.
  EXPECT_FALSE(DefaultQuorumVerifier(QuorumSchemeSLHDSA192f)(k48, {}, {}, sig16224));
  // No default for the BLS or lattice-threshold suites.
  EXPECT_EQ(DefaultQuorumVerifier(QuorumSchemeNone), nullptr);
  // blsParam is 1, which is no quorum scheme number, so a BLS suite's ParamSet finds no verifier.
  EXPECT_EQ(DefaultQuorumVerifier(QuorumSchemeID(blsParam)), nullptr);
  // 68 lies one past the highest ML-DSA scheme number, 67.
  EXPECT_EQ(DefaultQuorumVerifier(QuorumSchemeID(68)), nullptr);
}

}  // namespace
}  // namespace kiv::consensus::protocol::vorlith
