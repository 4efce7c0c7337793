/*
 * Holds the TupleHash256 encodings, the chain profile digests, the structural rules of chain and
 * bridge profiles and the enum texts to catalogue vectors or literal values. The rule tests copy a
 * strict built-in profile, apply an edit and check the outcome, so they rely on the strict profile
 * being valid to begin with. Errors are compared by category and by exact message, which makes
 * wording and rule order part of the contract. The built-in profiles are shared globals that Init
 * must fill before these tests read them; edits go to local copies only.
 */
#include "consensus/config/profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "consensus/config/tuplehash.h"
#include "formatting/hex.h"
#include "vectors/catalogue.h"

namespace kiv::consensus::config {
namespace {

// Made by testing/vectors/catalogues/make_vectors.mjs with @noble/hashes.
nlohmann::json Vectors() { return vectors::Catalogue(); }

std::vector<uint8_t> Unhex(const std::string& s) {
  auto b = formatting::HexDecode(s);
  // The ASSERT macros return void and cannot be used in a function with a result, so bad hex is
  // recorded as a failure here and the caller carries on with an empty vector.
  EXPECT_TRUE(b.has_value()) << s;
  return b ? std::vector<uint8_t>(b->begin(), b->end()) : std::vector<uint8_t>{};
}

// Digests are compared as text so that a mismatch prints readable values; the catalogue's letter
// case must therefore match that of HexEncode.
std::string Hex(std::span<const uint8_t> b) { return formatting::HexEncode(b); }

TEST(TupleHash256, SampleValues) {
  auto v = Vectors();
  // Indexing a non-const JSON object with a missing key inserts null, whose size is 0. Without
  // this check a missing or renamed section would make the loop run zero times and the test pass.
  ASSERT_GE(v["tuplehash256"].size(), 3u);
  for (const auto& c : v["tuplehash256"]) {
    std::vector<std::vector<uint8_t>> elems;
    for (const auto& e : c["tuple"]) elems.push_back(Unhex(e.get<std::string>()));
    // These spans view the bytes held in elems and copy nothing, so elems has to be complete
    // before this line and stay unchanged until the hash is done.
    std::vector<std::span<const uint8_t>> tuple(elems.begin(), elems.end());
    // The output span's size is how the requested length reaches TupleHash256. The length is
    // itself hashed in this construction, so a shorter digest is not a prefix of a longer one and
    // the buffer must have exactly the size the vector names.
    std::vector<uint8_t> out(c["bits"].get<size_t>() / 8);
    TupleHash256(tuple, c["custom"].get<std::string>(), out);
    EXPECT_EQ(Hex(out), c["digest"].get<std::string>()) << c["custom"];
  }
}

TEST(TupleHash256, Encodings) {
  // Zero still takes one value byte: a count of 1, then 0, and not an empty encoding.
  EXPECT_EQ(LeftEncode(0), (std::vector<uint8_t>{1, 0}));
  // 384 is 0x180, which needs the two bytes 1 and 0x80, most significant first. LeftEncode puts
  // the count 2 before them and RightEncode puts it after.
  EXPECT_EQ(LeftEncode(384), (std::vector<uint8_t>{2, 1, 0x80}));
  EXPECT_EQ(RightEncode(384), (std::vector<uint8_t>{1, 0x80, 2}));
  EXPECT_EQ(encodeStringSP800185Profile({}), (std::vector<uint8_t>{1, 0}));
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The length prefix counts bits, not bytes: three characters give 24.
  EXPECT_EQ(encodeStringSP800185Profile(abc), (std::vector<uint8_t>{1, 24, 'a', 'b', 'c'}));
  std::vector<uint8_t> big(32, 7);  // 256 bits: two length bytes
  auto e = encodeStringSP800185Profile(big);
  // 256 is 0x100, the smallest bit length that needs a second length byte, so the prefix grows
  // from two bytes to three: the count 2, then 1 and 0.
  EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 3), (std::vector<uint8_t>{2, 1, 0}));
}

TEST(Profiles, BuiltInDigests) {
  auto v = Vectors();
  // Keys are the catalogue's names for the profiles. The values point at the globals, so the
  // digests checked are the stored ones.
  const std::map<std::string, const ChainSecurityProfile*> byName = {
      {"STRICT", &StrictPQProfile},
      {"PERMISSIVE", &PermissiveProfile},
      {"FIPS", &FIPSProfile},
      {"FORK_CLASSICAL_COMPAT_UNSAFE", &ForkClassicalCompatUnsafeProfile},
  };
  // Fixing the count catches a catalogue that has lost a profile, which the loop alone would not
  // notice. A new built-in profile needs a vector, an entry in the map above and a new count here.
  ASSERT_EQ(v["profiles"].size(), 4u);
  for (const auto& c : v["profiles"]) {
    // A catalogue name that is not in the map makes at() throw, which fails the test instead of
    // skipping the entry.
    const auto* p = byName.at(c["name"].get<std::string>());
    // The recomputation that follows runs with the ProfileHash field already filled, so it can
    // match only if that field is left out of its own digest.
    EXPECT_EQ(Hex(p->ProfileHash), c["digest"].get<std::string>()) << p->ProfileName;
    // Start-up stored the digest that ComputeHash gives.
    EXPECT_EQ(*ComputeHash(p), p->ProfileHash);
  }
  EXPECT_TRUE(Validate(&StrictPQBridgeProfile));
  EXPECT_TRUE(Validate(&BridgeClassicalCompat));
}

TEST(Profiles, DigestIgnoresListOrderButNotFields) {
  ChainSecurityProfile p = StrictPQProfile;
  std::reverse(p.AllowedProofBackends.begin(), p.AllowedProofBackends.end());
  std::reverse(p.AllowedProofFormats.begin(), p.AllowedProofFormats.end());
  EXPECT_EQ(*ComputeHash(&p), StrictPQProfile.ProfileHash);
  // The strict profile's last backend is now in front and must still be there after hashing.
  // ComputeHash has to get its order-free result without sorting the caller's list.
  EXPECT_EQ(p.AllowedProofBackends.front(), ProofBackendStwoCircleSTARK);  // stored order kept

  // Each edit must leave the profile structurally valid, because ComputeHash refuses an invalid
  // one and there would be no digest to compare. Clearing ForbidKZG alone is fine, for instance,
  // since other Forbid flags remain set.
  const std::function<void(ChainSecurityProfile&)> changes[] = {
      [](auto& q) { q.ProfileName = "STRICT2"; },
      [](auto& q) { q.RequireTransparent = false; },
      [](auto& q) { q.ForbidKZG = false; },
      [](auto& q) { q.RequireTypedTxAuth = false; },
      [](auto& q) { q.ForbidECDSAWallets = false; },
      [](auto& q) { q.MinHashOutputBits = 512; },
      [](auto& q) { q.ProfileID = 0x01000001; },
      // Moving a byte between neighbouring elements changes the tuple.
      [](auto& q) { q.AllowedProofFormats.push_back(ProofFormatDirectWeightedQuorumV1); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    ChainSecurityProfile q = StrictPQProfile;
    // The edit is made to a fresh copy, so a digest difference comes from this one change and not
    // from earlier ones.
    changes[i](q);
    auto h = ComputeHash(&q);
    // Stops before the dereference below when an edit has broken a rule; the index tells which
    // edit it was.
    ASSERT_TRUE(h) << i;
    EXPECT_NE(*h, StrictPQProfile.ProfileHash) << i;
  }
}

TEST(Profiles, EveryRuleBrokenOnce) {
  // One edit and the error it must cause. The category is a pointer to one of the header's
  // constants and the detail views a string literal, so both outlive the table.
  struct Case {
    std::function<void(ChainSecurityProfile&)> brk;
    const Sentinel* category;
    std::string_view detail;
  };
  // Validation reports the first broken rule, and the second entry fixes part of that order: it
  // breaks both the name and the hash suite and expects the name to be reported. List entries are
  // appended, so the validator has to look past the good ones at the front. Numbers appear in hex
  // with two digits in the messages, so 18 is expected as 0x12 and 37 as 0x25.
  const Case cases[] = {
      {[](auto& p) { p.ProfileID = 0; }, &ErrProfileFieldUnset, "ProfileID is zero"},
      {[](auto& p) { p.ProfileName.clear(); p.HashSuiteID = HashSuiteNone; }, &ErrProfileFieldUnset,
       "ProfileName is empty"},
      {[](auto& p) { p.HashSuiteID = HashSuiteNone; }, &ErrProfileFieldUnset,
       "HashSuiteID is None — locked profile must pin a hash family"},
      {[](auto& p) { p.HashSuiteID = HashSuiteID(3); }, &ErrProfileFieldUnknown, "HashSuiteID=0x03 is unknown"},
      {[](auto& p) { p.IdentitySchemeID = SigSchemeNone; }, &ErrProfileFieldUnset, "IdentitySchemeID is None"},
      {[](auto& p) { p.IdentitySchemeID = SigSchemeTremind65; }, &ErrProfileFieldInvalid,
       "IdentitySchemeID=tremind-m-65 is not raw FIPS 204 ML-DSA"},
      {[](auto& p) { p.FinalitySchemeID = SigSchemeNone; }, &ErrProfileFieldUnset, "FinalitySchemeID is None"},
      {[](auto& p) { p.FinalitySchemeID = SigSchemeID(7); }, &ErrProfileFieldInvalid,
       "FinalitySchemeID=sig-scheme(0x07) is not Tremind-M threshold"},
      {[](auto& p) { p.HighValueSchemeID = SigSchemeNone; }, &ErrProfileFieldInvalid,
       "HighValueSchemeID=none — high-value roots require Tremind-M-65 or Tremind-M-87 (NIST PQ Cat 3+)"},
      {[](auto& p) { p.HighValueSchemeID = SigSchemeMLDSA87; }, &ErrProfileFieldInvalid,
       "HighValueSchemeID=ml-dsa-87 — high-value roots require Tremind-M-65 or Tremind-M-87 (NIST PQ Cat 3+)"},
      {[](auto& p) { p.ProofPolicyID = ProofPolicyNone; }, &ErrProfileFieldUnset,
       "ProofPolicyID is None — locked profile must pin a policy"},
      {[](auto& p) { p.ProofPolicyID = ProofPolicyIPAECForbid; }, &ErrProfileFieldInvalid,
       "ProofPolicyID=ipa-ec-classical-forbidden-in-pq carries forbidden marker"},
      {[](auto& p) { p.ProofPolicyID = ProofPolicyID(18); }, &ErrProfileFieldInvalid,
       "ProofPolicyID=proof-policy(0x12) is not post-quantum"},
      {[](auto& p) { p.AllowedProofBackends.clear(); }, &ErrProfileFieldUnset, "AllowedProofBackends is empty"},
      {[](auto& p) { p.AllowedProofBackends.push_back(ProofBackendNone); }, &ErrProfileFieldInvalid,
       "AllowedProofBackends contains ProofBackendNone"},
      {[](auto& p) { p.AllowedProofBackends.push_back(ProofBackendKZGWrapForbid); }, &ErrProfileFieldInvalid,
       "AllowedProofBackends contains forbidden kzg-wrap-classical-forbidden-in-pq"},
      {[](auto& p) { p.AllowedProofBackends.push_back(ProofBackendRISC0RawSTARKDev); }, &ErrProfileFieldInvalid,
       "AllowedProofBackends contains non-production risc0-raw-stark-dev"},
      {[](auto& p) { p.AllowedProofBackends.push_back(ProofBackendID(37)); }, &ErrProfileFieldInvalid,
       "AllowedProofBackends contains non-production proof-backend(0x25)"},
      {[](auto& p) { p.AllowedProofFormats.clear(); }, &ErrProfileFieldUnset, "AllowedProofFormats is empty"},
      {[](auto& p) { p.AllowedProofFormats.push_back(ProofFormatNone); }, &ErrProfileFieldInvalid,
       "AllowedProofFormats contains ProofFormatNone"},
      {[](auto& p) { p.AllowedProofFormats.push_back(ProofFormatGroth16WrappedForbid); }, &ErrProfileFieldInvalid,
       "AllowedProofFormats contains forbidden groth16-wrapped-classical-forbidden-in-pq"},
      {[](auto& p) { p.MinSoundnessBits = 127; }, &ErrProfileFieldInvalid, "MinSoundnessBits=127 < 128"},
      {[](auto& p) { p.MinHashOutputBits = 255; }, &ErrProfileFieldInvalid, "MinHashOutputBits=255 < 256"},
      {[](auto& p) {
         // Only these six flags count for the rule. The copy still has RequireTransparent and
         // ForbidECDSAWallets set, and the profile must be rejected all the same.
         p.ForbidPairings = p.ForbidKZG = p.ForbidTrustedSetup = p.ForbidClassicalSNARKs = p.ForbidDevProofs =
             p.ForbidFallbacks = false;
       },
       &ErrProfileFieldInvalid, "no Forbid* flag set; locked profile must enumerate refusals explicitly"},
      {[](auto& p) { p.WalletSchemeID = WalletSchemeInvalid; }, &ErrProfileFieldUnset, "WalletSchemeID is Invalid"},
      {[](auto& p) { p.WalletSchemeID = WalletSchemeID(65); }, &ErrProfileFieldUnknown,
       "WalletSchemeID=0x41 is unknown"},
      {[](auto& p) { p.TxSchemeID = TxSchemeInvalid; }, &ErrProfileFieldUnset, "TxSchemeID is Invalid"},
      {[](auto& p) { p.TxSchemeID = TxSchemeID(145); }, &ErrProfileFieldUnknown, "TxSchemeID=0x91 is unknown"},
      {[](auto& p) { p.ContractAuthID = ContractAuthInvalid; }, &ErrProfileFieldUnset, "ContractAuthID is Invalid"},
      {[](auto& p) { p.ContractAuthID = ContractAuthID(34); }, &ErrProfileFieldUnknown,
       "ContractAuthID=0x22 is unknown"},
      {[](auto& p) { p.KeyExchangeID = KeyExchangeInvalid; }, &ErrProfileFieldUnset, "KeyExchangeID is Invalid"},
      {[](auto& p) { p.KeyExchangeID = KeyExchangeID(3); }, &ErrProfileFieldUnknown, "KeyExchangeID=0x03 is unknown"},
      {[](auto& p) { p.HighValueKEM = KeyExchangeInvalid; }, &ErrProfileFieldUnset, "HighValueKEM is Invalid"},
      {[](auto& p) { p.HighValueKEM = KeyExchangeID(255); }, &ErrProfileFieldUnknown, "HighValueKEM=0xff is unknown"},
      {[](auto& p) { p.RecoverySchemeID = RecoverySchemeInvalid; }, &ErrProfileFieldUnset,
       "RecoverySchemeID is Invalid"},
      {[](auto& p) {
         // Tremind-M-65 satisfies the high-value rule by itself, so the failure comes from the
         // combination: a profile with no recovery scheme needs the stronger high-value scheme.
         p.RecoverySchemeID = RecoverySchemeNone;
         p.HighValueSchemeID = SigSchemeTremind65;
       },
       &ErrProfileFieldInvalid,
       "RecoverySchemeNone requires HighValueSchemeID ∈ {Tremind-M-87, ML-DSA-87}; got tremind-m-65"},
      {[](auto& p) { p.RecoverySchemeID = RecoverySchemeID(8); }, &ErrProfileFieldUnknown,
       "RecoverySchemeID=0x08 is unknown"},
  };
  for (const auto& c : cases) {
    ChainSecurityProfile p = StrictPQProfile;
    c.brk(p);
    auto r = validateStructural(&p);
    // Must stop the test here, since error() below is meaningful only on a failed result.
    ASSERT_FALSE(r) << c.detail;
    EXPECT_TRUE(Is(r.error(), *c.category)) << c.detail;
    // Checks the whole message and not a part of it: category text, a colon and a space, then the
    // detail. Rewording a rule means changing its entry in the table.
    EXPECT_EQ(r.error().message(), std::string(c.category->text()) + ": " + std::string(c.detail));
    // ComputeHash must apply the same rules before it digests, and its added prefix must not hide
    // the category: Is still has to find the Sentinel in the wrapped error.
    auto h = ComputeHash(&p);
    ASSERT_FALSE(h);
    EXPECT_TRUE(Is(h.error(), *c.category));
    EXPECT_EQ(h.error().message(), "ChainSecurityProfile.ComputeHash: " + std::string(r.error().message()));
  }
  auto nil = validateStructural(nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message(), "ChainSecurityProfile: nil profile");
  EXPECT_TRUE(Is(nil.error(), ErrProfileNil));
}

TEST(Profiles, AcceptedEdgeValues) {
  // Values close to a rule that must still pass. An unnamed format such as 112 is accepted,
  // whereas an unnamed backend such as 37 is rejected as non-production in the table above, so the
  // two lists are not checked alike.
  const std::function<void(ChainSecurityProfile&)> ok[] = {
      [](auto& p) { p.AllowedProofFormats.push_back(ProofFormatID(112)); },  // unnamed formats pass
      [](auto& p) { p.RecoverySchemeID = RecoverySchemeNone; },              // with Tremind-M-87
      [](auto& p) { p.RecoverySchemeID = RecoverySchemeMLDSA87; },
      [](auto& p) { p.HashSuiteID = HashSuiteBLAKE3Legacy; },
      [](auto& p) {
        p.RequireTransparent = false;
        // ForbidFallbacks is the one flag of the six left set, which shows that a single flag is
        // enough. Clearing it too gives the rejected case above.
        p.ForbidPairings = p.ForbidKZG = p.ForbidTrustedSetup = p.ForbidClassicalSNARKs = p.ForbidDevProofs = false;
      },
  };
  for (size_t i = 0; i < std::size(ok); ++i) {
    ChainSecurityProfile p = StrictPQProfile;
    ok[i](p);
    EXPECT_TRUE(validateStructural(&p)) << i;
  }
}

TEST(Profiles, MustComputeHashPanics) {
  ChainSecurityProfile p = StrictPQProfile;
  p.ProfileID = 0;
  // The call runs in a child process, which must exit with code 2 and print the text to standard
  // error. The expected pattern shows the nesting, outermost first: the panic's prefix, the
  // ComputeHash prefix, the category and the detail.
  EXPECT_EXIT(MustComputeHash(&p), testing::ExitedWithCode(2),
              "ChainSecurityProfile.MustComputeHash: ChainSecurityProfile.ComputeHash: ChainSecurityProfile: "
              "required field unset: ProfileID is zero");
}

TEST(Bridges, Rules) {
  struct Case {
    std::function<void(BridgeProfile&)> brk;
    const Sentinel* category;
    std::string_view detail;
  };
  // Two entries break two rules at once to fix the order: the destination scheme is reported
  // before the hash suite, and the hash suite before the proof policy. The last three hold
  // PostQuantumEndToEnd to the inputs in both directions: true with a classical input fails, and
  // so does false when all inputs are post-quantum. The two directions have different categories.
  const Case cases[] = {
      {[](auto& p) { p.ProfileID = 0; }, &ErrBridgeProfileFieldUnset, "ProfileID is zero"},
      {[](auto& p) { p.Name.clear(); }, &ErrBridgeProfileFieldUnset, "Name is empty"},
      {[](auto& p) { p.SourceFinalityScheme = SigSchemeNone; }, &ErrBridgeProfileFieldUnset,
       "SourceFinalityScheme is None"},
      {[](auto& p) { p.DestFinalityScheme = SigSchemeNone; p.HashSuiteID = HashSuiteNone; },
       &ErrBridgeProfileFieldUnset, "DestFinalityScheme is None"},
      {[](auto& p) { p.HashSuiteID = HashSuiteNone; p.ProofPolicyID = ProofPolicyNone; },
       &ErrBridgeProfileFieldUnset, "HashSuiteID is None — bridge profile must pin a hash family"},
      {[](auto& p) { p.HashSuiteID = HashSuiteID(9); }, &ErrBridgeProfileFieldUnknown, "HashSuiteID=0x09 is unknown"},
      {[](auto& p) { p.ProofPolicyID = ProofPolicyNone; }, &ErrBridgeProfileFieldUnset, "ProofPolicyID is None"},
      {[](auto& p) { p.BridgeAdminScheme = ContractAuthInvalid; }, &ErrBridgeProfileFieldUnset,
       "BridgeAdminScheme is Invalid"},
      {[](auto& p) { p.BridgePauseScheme = ContractAuthInvalid; }, &ErrBridgeProfileFieldUnset,
       "BridgePauseScheme is Invalid"},
      {[](auto& p) { p.SourceFinalityScheme = SigSchemeBLS12381; }, &ErrBridgeProfileClassicalUnderStrict,
       "PostQuantumEndToEnd=true but profile carries a classical primitive or non-PQ finality scheme"},
      {[](auto& p) { p.AllowsPairingPrecompile = true; }, &ErrBridgeProfileClassicalUnderStrict,
       "PostQuantumEndToEnd=true but profile carries a classical primitive or non-PQ finality scheme"},
      {[](auto& p) { p.PostQuantumEndToEnd = false; }, &ErrBridgeProfileFieldInvalid,
       "PostQuantumEndToEnd=false but every input is strict-PQ — do not mislabel a strict bridge as classical"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each entry keeps one broken rule from masking the next.
    BridgeProfile p = StrictPQBridgeProfile;
    c.brk(p);
    auto r = Validate(&p);
    ASSERT_FALSE(r) << c.detail;
    EXPECT_TRUE(Is(r.error(), *c.category)) << c.detail;
    EXPECT_EQ(r.error().message(), std::string(c.category->text()) + ": " + std::string(c.detail));
  }
  EXPECT_TRUE(Is(Validate(nullptr).error(), ErrBridgeProfileNil));

  // BLS source finality labelled classical is valid; post-quantum inputs with
  // the legacy hash suite still count as post-quantum.
  BridgeProfile bls = StrictPQBridgeProfile;
  bls.SourceFinalityScheme = SigSchemeBLS12381;
  // Both edits are needed. With the flag left true the BLS scheme is refused as classical under
  // strict, and with the flag alone cleared the profile is refused as mislabelled.
  bls.PostQuantumEndToEnd = false;
  EXPECT_TRUE(Validate(&bls));
  BridgeProfile legacy = StrictPQBridgeProfile;
  legacy.HashSuiteID = HashSuiteBLAKE3Legacy;
  EXPECT_TRUE(computeImpliedPQ(legacy));
  // Passes because PostQuantumEndToEnd is still true in the copy and so agrees with
  // computeImpliedPQ.
  EXPECT_TRUE(Validate(&legacy));

  BridgeProfile bad = StrictPQBridgeProfile;
  // The quote tests how MustValidate escapes the name. It does not break a rule, as the name only
  // has to be non-empty; the cleared flag on the next line is what makes validation fail.
  bad.Name = "A\"B";
  bad.PostQuantumEndToEnd = false;
  // The pattern is unescaped twice, first as a C++ literal and then as a regular expression. The
  // four backslashes become two and then match one, so the printed name is A, a backslash, a quote
  // and B, inside quotes.
  EXPECT_EXIT(MustValidate(&bad), testing::ExitedWithCode(2), "BridgeProfile \"A\\\\\"B\" failed Validate: BridgeProfile:");
}

TEST(Enums, Texts) {
  EXPECT_EQ(String(SigSchemeTremind87), "tremind-m-87");
  // A constant without a text of its own falls back to its type's prefix and its value in hex,
  // just as a number with no constant does.
  EXPECT_EQ(String(sigSchemeSecp256k1Classical), "sig-scheme(0x90)");
  EXPECT_EQ(String(ProofPolicySTARKFRIKeccak), "stark-fri-keccak-pq");
  // The fallback pads to two hex digits, so 1 is 0x01. The profile error messages embed these
  // texts, so a change here also changes the details expected in the rule table.
  EXPECT_EQ(String(ProofPolicyID(1)), "proof-policy(0x01)");
  EXPECT_EQ(String(ProofBackendDirectWeightedQuorum), "direct-weighted-quorum-pq");
  EXPECT_EQ(String(ProofBackendID(200)), "proof-backend(0xc8)");
  EXPECT_EQ(String(ProofFormatKZGWrappedForbid), "kzg-wrapped-classical-forbidden-in-pq");
  EXPECT_EQ(String(ProofFormatID(17)), "proof-format(0x11)");
}

}  // namespace
}  // namespace kiv::consensus::config
