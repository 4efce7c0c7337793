/*
 * Builds the predefined chain and bridge security profiles, checks them and fingerprints the chain
 * ones. Init fills the global objects, starting each chain profile from one strict template and
 * overriding fields, then validates the bridges and stores a hash in each chain profile. Hashing
 * runs the structural check first, so a malformed profile gets no digest. Errors come back as
 * results from the checking functions, while the Must variants panic. The globals hold no usable
 * profile until Init has run.
 */
#include "consensus/config/profile.h"

#include <algorithm>

#include <fmt/format.h>

#include "consensus/config/tuplehash.h"
#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::consensus::config {

ChainSecurityProfile StrictPQProfile;
ChainSecurityProfile PermissiveProfile;
ChainSecurityProfile FIPSProfile;
ChainSecurityProfile ForkClassicalCompatUnsafeProfile;
BridgeProfile StrictPQBridgeProfile;
BridgeProfile BridgeClassicalCompat;

namespace {

// Takes any of the byte enumerations through implicit conversion and hands the formatter a plain
// number.
unsigned U(uint8_t v) { return v; }

bool OneOf(uint8_t v, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool IsMLDSA(SigSchemeID v) { return OneOf(v, {SigSchemeMLDSA44, SigSchemeMLDSA65, SigSchemeMLDSA87}); }
bool IsTremindM(SigSchemeID v) { return OneOf(v, {SigSchemeTremind44, SigSchemeTremind65, SigSchemeTremind87}); }
// Wider than the chain rule: a bridge end may finalise with ML-DSA or Tremind-M, whereas a chain
// profile's FinalitySchemeID must be Tremind-M.
bool IsPQFinality(SigSchemeID v) { return IsMLDSA(v) || IsTremindM(v); }
bool IsPQPolicy(ProofPolicyID v) { return v == ProofPolicySTARKFRISHA3PQ || v == ProofPolicySTARKFRIKeccak; }
// Leaves out the ECDSA and BLS values, 144 and 145, as well as any unnamed byte.
bool IsPQContractAuth(ContractAuthID v) {
  return OneOf(v, {ContractAuthZChainProof, ContractAuthMultisigMLDSA, ContractAuthSessionPQ, ContractAuthMLDSA65,
                   ContractAuthMLDSA87});
}

// Rules 14 to 18: a scheme byte that must be set and known.
Result<void> CheckScheme(std::string_view field, uint8_t v, std::initializer_list<uint8_t> known) {
  if (v == 0) return Fail(Errorf("{}: {} is Invalid", ErrProfileFieldUnset, field));
  if (!OneOf(v, known)) return Fail(Errorf("{}: {}=0x{:02x} is unknown", ErrProfileFieldUnknown, field, U(v)));
  return {};
}

}  // namespace

// Checks one rule after another and reports only the first breach, so the order decides which
// error a profile with several faults gets. The null test must stay first because everything after
// it dereferences the pointer. Passing means well formed, not strict: the classical wallet and
// key-exchange values are accepted.
Result<void> validateStructural(const ChainSecurityProfile* p) {
  if (p == nullptr) return Fail(ErrProfileNil);
  if (p->ProfileID == 0) return Fail(Errorf("{}: ProfileID is zero", ErrProfileFieldUnset));
  if (p->ProfileName.empty()) return Fail(Errorf("{}: ProfileName is empty", ErrProfileFieldUnset));

  if (p->HashSuiteID == HashSuiteNone) {
    return Fail(Errorf("{}: HashSuiteID is None — locked profile must pin a hash family", ErrProfileFieldUnset));
  }
  // Works because the named suites are contiguous from 1 to 2; 3 is the first unknown value.
  if (p->HashSuiteID > HashSuiteBLAKE3Legacy) {
    return Fail(Errorf("{}: HashSuiteID=0x{:02x} is unknown", ErrProfileFieldUnknown, U(p->HashSuiteID)));
  }

  if (p->IdentitySchemeID == SigSchemeNone) return Fail(Errorf("{}: IdentitySchemeID is None", ErrProfileFieldUnset));
  if (!IsMLDSA(p->IdentitySchemeID)) {
    return Fail(Errorf("{}: IdentitySchemeID={} is not raw FIPS 204 ML-DSA", ErrProfileFieldInvalid,
                       String(p->IdentitySchemeID)));
  }

  if (p->FinalitySchemeID == SigSchemeNone) return Fail(Errorf("{}: FinalitySchemeID is None", ErrProfileFieldUnset));
  if (!IsTremindM(p->FinalitySchemeID)) {
    return Fail(Errorf("{}: FinalitySchemeID={} is not Tremind-M threshold", ErrProfileFieldInvalid,
                       String(p->FinalitySchemeID)));
  }

  // Has no separate unset case, so zero also fails here, as "none". Tremind-M-44 is good enough
  // for FinalitySchemeID but not for this field.
  if (p->HighValueSchemeID != SigSchemeTremind65 && p->HighValueSchemeID != SigSchemeTremind87) {
    return Fail(Errorf("{}: HighValueSchemeID={} — high-value roots require Tremind-M-65 or Tremind-M-87 "
                       "(NIST PQ Cat 3+)",
                       ErrProfileFieldInvalid, String(p->HighValueSchemeID)));
  }

  if (p->ProofPolicyID == ProofPolicyNone) {
    return Fail(Errorf("{}: ProofPolicyID is None — locked profile must pin a policy", ErrProfileFieldUnset));
  }
  // Comes before the general test so that a forbidden policy gets its own message: 129 is reported
  // as carrying the marker, while an unnamed 18 falls to the next check as not post-quantum.
  if (p->ProofPolicyID >= ProofPolicyGroth16BN254Forbid && p->ProofPolicyID <= ProofPolicyIPAECForbid) {
    return Fail(Errorf("{}: ProofPolicyID={} carries forbidden marker", ErrProfileFieldInvalid,
                       String(p->ProofPolicyID)));
  }
  if (!IsPQPolicy(p->ProofPolicyID)) {
    return Fail(
        Errorf("{}: ProofPolicyID={} is not post-quantum", ErrProfileFieldInvalid, String(p->ProofPolicyID)));
  }

  if (p->AllowedProofBackends.empty()) return Fail(Errorf("{}: AllowedProofBackends is empty", ErrProfileFieldUnset));
  for (ProofBackendID b : p->AllowedProofBackends) {
    if (b == ProofBackendNone) {
      return Fail(Errorf("{}: AllowedProofBackends contains ProofBackendNone", ErrProfileFieldInvalid));
    }
    if (b == ProofBackendGroth16WrapForbid || b == ProofBackendKZGWrapForbid) {
      return Fail(Errorf("{}: AllowedProofBackends contains forbidden {}", ErrProfileFieldInvalid, String(b)));
    }
    // Accepts 32 to 36 and 48. The development backends 112 and 113 and unnamed values such as 37
    // are refused.
    bool production = (b >= ProofBackendRISC0SuccinctSTARK && b <= ProofBackendStwoCircleSTARK) ||
                      b == ProofBackendDirectWeightedQuorum;
    if (!production) {
      return Fail(Errorf("{}: AllowedProofBackends contains non-production {}", ErrProfileFieldInvalid, String(b)));
    }
  }

  if (p->AllowedProofFormats.empty()) return Fail(Errorf("{}: AllowedProofFormats is empty", ErrProfileFieldUnset));
  for (ProofFormatID f : p->AllowedProofFormats) {
    if (f == ProofFormatNone) {
      return Fail(Errorf("{}: AllowedProofFormats contains ProofFormatNone", ErrProfileFieldInvalid));
    }
    if (f == ProofFormatGroth16WrappedForbid || f == ProofFormatKZGWrappedForbid) {
      return Fail(Errorf("{}: AllowedProofFormats contains forbidden {}", ErrProfileFieldInvalid, String(f)));
    }
  }

  // The limit is inclusive: exactly 128 passes, which is what the built-in profiles use.
  if (p->MinSoundnessBits < 128) {
    return Fail(Errorf("{}: MinSoundnessBits={} < 128", ErrProfileFieldInvalid, p->MinSoundnessBits));
  }
  if (p->MinHashOutputBits < 256) {
    return Fail(Errorf("{}: MinHashOutputBits={} < 256", ErrProfileFieldInvalid, p->MinHashOutputBits));
  }
  // One flag is enough. The permissive profile clears two of the six and still passes through the
  // others. RequireTransparent is not counted, as it demands rather than refuses.
  if (!(p->ForbidPairings || p->ForbidKZG || p->ForbidTrustedSetup || p->ForbidClassicalSNARKs ||
        p->ForbidDevProofs || p->ForbidFallbacks)) {
    return Fail(Errorf("{}: no Forbid* flag set; locked profile must enumerate refusals explicitly",
                       ErrProfileFieldInvalid));
  }

  // The literals repeat the enumerators' values, so a scheme added to an enumeration must be added
  // here too. 144 is the classical value in each of these lists, and the fork profile depends on
  // its being accepted.
  if (auto r = CheckScheme("WalletSchemeID", p->WalletSchemeID, {66, 67, 144}); !r) return r;
  if (auto r = CheckScheme("TxSchemeID", p->TxSchemeID, {66, 67, 144}); !r) return r;
  if (auto r = CheckScheme("ContractAuthID", p->ContractAuthID, {16, 32, 33, 66, 67, 144, 145}); !r) return r;
  if (auto r = CheckScheme("KeyExchangeID", p->KeyExchangeID, {1, 2, 144}); !r) return r;
  if (auto r = CheckScheme("HighValueKEM", p->HighValueKEM, {1, 2, 144}); !r) return r;

  // Valid schemes return from inside the switch, so any further rule has to be placed before it or
  // it would be skipped.
  switch (p->RecoverySchemeID) {
    case RecoverySchemeInvalid:
      return Fail(Errorf("{}: RecoverySchemeID is Invalid", ErrProfileFieldUnset));
    case RecoverySchemeNone:
      // Going without recovery is tied to the strongest high-value level: None with Tremind-M-87
      // passes, None with Tremind-M-65 fails.
      if (p->HighValueSchemeID == SigSchemeTremind87 || p->HighValueSchemeID == SigSchemeMLDSA87) return {};
      return Fail(Errorf("{}: RecoverySchemeNone requires HighValueSchemeID ∈ {{Tremind-M-87, ML-DSA-87}}; got {}",
                         ErrProfileFieldInvalid, String(p->HighValueSchemeID)));
    case RecoverySchemeSLHDSA128:
    case RecoverySchemeSLHDSA192:
    case RecoverySchemeSLHDSA256:
    case RecoverySchemeMLDSA87:
      return {};
  }
  return Fail(Errorf("{}: RecoverySchemeID=0x{:02x} is unknown", ErrProfileFieldUnknown, U(p->RecoverySchemeID)));
}

// Digests the profile's fields as a tuple of separate elements. Number, order and width of the
// elements are all part of the result, so altering any of them changes every profile hash. Invalid
// or null input returns the validation error with a prefix.
Result<ProfileHash> ComputeHash(const ChainSecurityProfile* p) {
  if (auto r = validateStructural(p); !r) {
    return Fail(Errorf("ChainSecurityProfile.ComputeHash: {}", r.error()));
  }
  // The digest does not depend on the stored order of the two lists.
  std::vector<uint8_t> backends(p->AllowedProofBackends.begin(), p->AllowedProofBackends.end());
  std::vector<uint8_t> formats(p->AllowedProofFormats.begin(), p->AllowedProofFormats.end());
  // Sorts copies, leaving the profile as it was: the template's backends 33, 32, 34, 35, 36 are
  // hashed as 32 to 36. Duplicates are kept, so listing a backend twice gives another digest.
  std::sort(backends.begin(), backends.end());
  std::sort(formats.begin(), formats.end());

  // Integers are written high byte first whatever the machine's byte order: id 128 becomes 00 00
  // 00 80.
  const uint8_t id[4] = {static_cast<uint8_t>(p->ProfileID >> 24), static_cast<uint8_t>(p->ProfileID >> 16),
                         static_cast<uint8_t>(p->ProfileID >> 8), static_cast<uint8_t>(p->ProfileID)};
  const uint8_t soundness[2] = {static_cast<uint8_t>(p->MinSoundnessBits >> 8),
                                static_cast<uint8_t>(p->MinSoundnessBits)};
  // Two bytes, high first: 384 is 01 80.
  const uint8_t hashBits[2] = {static_cast<uint8_t>(p->MinHashOutputBits >> 8),
                               static_cast<uint8_t>(p->MinHashOutputBits)};
  // One byte per single-byte element, in tuple order.
  const uint8_t head[5] = {p->HashSuiteID, p->IdentitySchemeID, p->FinalitySchemeID, p->HighValueSchemeID,
                           p->ProofPolicyID};
  // Each flag becomes a byte of 1 or 0, and its position identifies it, so the order here must not
  // change.
  const uint8_t flags7[7] = {p->RequireTransparent, p->ForbidPairings,        p->ForbidKZG,
                             p->ForbidTrustedSetup, p->ForbidClassicalSNARKs, p->ForbidDevProofs,
                             p->ForbidFallbacks};
  const uint8_t schemes[6] = {p->WalletSchemeID, p->TxSchemeID,   p->ContractAuthID,
                              p->KeyExchangeID,  p->HighValueKEM, p->RecoverySchemeID};
  const uint8_t flags5[5] = {p->ForbidECDSAWallets, p->ForbidECDSAContractAuth, p->ForbidBLSContractAuth,
                             p->ForbidClassicalKEM, p->RequireTypedTxAuth};

  // The spans only point at the local arrays, the sorted lists and the profile's name; all of
  // these must stay alive and unchanged until the hash call.
  std::vector<std::span<const uint8_t>> tuple;
  // 30 elements: label, id and name, 5 from head, 2 lists, 2 sizes, then 7, 6 and 5 single bytes.
  tuple.reserve(30);
  tuple.emplace_back(reinterpret_cast<const uint8_t*>(profileHashLabel.data()), profileHashLabel.size());
  tuple.emplace_back(id, 4);
  tuple.emplace_back(reinterpret_cast<const uint8_t*>(p->ProfileName.data()), p->ProfileName.size());
  // Iterating by reference matters: the span takes the address of b, which must be the array
  // element and not a loop copy that dies at once.
  for (const uint8_t& b : head) tuple.emplace_back(&b, 1);
  tuple.emplace_back(backends);
  tuple.emplace_back(formats);
  tuple.emplace_back(soundness, 2);
  tuple.emplace_back(hashBits, 2);
  for (const uint8_t& b : flags7) tuple.emplace_back(&b, 1);
  for (const uint8_t& b : schemes) tuple.emplace_back(&b, 1);
  for (const uint8_t& b : flags5) tuple.emplace_back(&b, 1);

  ProfileHash out{};
  // The profile's own ProfileHash field is not in the tuple, so storing the result there does not
  // alter a later recomputation.
  TupleHash256(tuple, profileHashCustomization, out);
  return out;
}

// For profiles that are expected to be valid, such as the built-in ones: a failure ends in a panic
// instead of an error to handle.
ProfileHash MustComputeHash(const ChainSecurityProfile* p) {
  auto h = ComputeHash(p);
  if (!h) Panic(fmt::format("ChainSecurityProfile.MustComputeHash: {}", h.error().message()));
  return *h;
}

// Derives the post-quantum claim from the fields alone, without looking at PostQuantumEndToEnd, so
// that Validate can compare the two. A single classical scheme or one Allows flag is enough to
// make it false.
bool computeImpliedPQ(const BridgeProfile& p) {
  return IsPQFinality(p.SourceFinalityScheme) && IsPQFinality(p.DestFinalityScheme) &&
         IsPQPolicy(p.ProofPolicyID) && IsPQContractAuth(p.BridgeAdminScheme) &&
         IsPQContractAuth(p.BridgePauseScheme) && !p.AllowsClassicalAdmin && !p.AllowsBLSAggregate &&
         !p.AllowsKZGCommitment && !p.AllowsGroth16Wrap && !p.AllowsPairingPrecompile;
}

// First requires the fields to be set, then requires the declared post-quantum flag to match the
// derived one in both directions. A classical bridge is therefore valid as long as it says so.
Result<void> Validate(const BridgeProfile* p) {
  if (p == nullptr) return Fail(ErrBridgeProfileNil);
  if (p->ProfileID == 0) return Fail(Errorf("{}: ProfileID is zero", ErrBridgeProfileFieldUnset));
  if (p->Name.empty()) return Fail(Errorf("{}: Name is empty", ErrBridgeProfileFieldUnset));
  if (p->SourceFinalityScheme == SigSchemeNone) {
    return Fail(Errorf("{}: SourceFinalityScheme is None", ErrBridgeProfileFieldUnset));
  }
  if (p->DestFinalityScheme == SigSchemeNone) {
    return Fail(Errorf("{}: DestFinalityScheme is None", ErrBridgeProfileFieldUnset));
  }
  if (p->HashSuiteID == HashSuiteNone) {
    return Fail(
        Errorf("{}: HashSuiteID is None — bridge profile must pin a hash family", ErrBridgeProfileFieldUnset));
  }
  if (p->HashSuiteID > HashSuiteBLAKE3Legacy) {
    return Fail(Errorf("{}: HashSuiteID=0x{:02x} is unknown", ErrBridgeProfileFieldUnknown, U(p->HashSuiteID)));
  }
  if (p->ProofPolicyID == ProofPolicyNone) return Fail(Errorf("{}: ProofPolicyID is None", ErrBridgeProfileFieldUnset));
  if (p->BridgeAdminScheme == ContractAuthInvalid) {
    return Fail(Errorf("{}: BridgeAdminScheme is Invalid", ErrBridgeProfileFieldUnset));
  }
  if (p->BridgePauseScheme == ContractAuthInvalid) {
    return Fail(Errorf("{}: BridgePauseScheme is Invalid", ErrBridgeProfileFieldUnset));
  }
  bool implied = computeImpliedPQ(*p);
  // For example, setting AllowsKZGCommitment on the strict bridge makes the derived value false
  // while the claim stays true, and the profile is refused here.
  if (p->PostQuantumEndToEnd && !implied) {
    return Fail(Errorf("{}: PostQuantumEndToEnd=true but profile carries a classical primitive or non-PQ "
                       "finality scheme",
                       ErrBridgeProfileClassicalUnderStrict));
  }
  // The opposite mismatch has a different error kind, so callers can tell an understated claim
  // from a false one.
  if (!p->PostQuantumEndToEnd && implied) {
    return Fail(Errorf("{}: PostQuantumEndToEnd=false but every input is strict-PQ — do not mislabel a strict "
                       "bridge as classical",
                       ErrBridgeProfileFieldInvalid));
  }
  return {};
}

void MustValidate(const BridgeProfile* p) {
  if (auto r = Validate(p); !r) {
    // Validate reports a null pointer as an error, so the name may be read only after testing p.
    Panic(fmt::format("BridgeProfile {} failed Validate: {}", strconv::Quote(p ? p->Name : ""), r.error().message()));
  }
}

namespace {

// The common base of all four chain profiles, with the strict choices. A change here reaches every
// profile that does not override the field, and so changes their hashes as well. ProfileHash is
// left for Init to fill.
ChainSecurityProfile Chain(uint32_t id, std::string name) {
  ChainSecurityProfile p;
  p.ProfileID = id;
  p.ProfileName = std::move(name);
  p.HashSuiteID = HashSuiteSHA3NIST;
  p.IdentitySchemeID = SigSchemeMLDSA65;
  p.FinalitySchemeID = SigSchemeTremind65;
  // Level 87 is what later allows the fork profile to go without a recovery scheme.
  p.HighValueSchemeID = SigSchemeTremind87;
  p.ProofPolicyID = ProofPolicySTARKFRISHA3PQ;
  p.AllowedProofBackends = {ProofBackendSP1CompressedSTARK, ProofBackendRISC0SuccinctSTARK,
                            ProofBackendJ5XSTARKFRISHA3, ProofBackendStoneCairoSTARK, ProofBackendStwoCircleSTARK};
  p.AllowedProofFormats = {ProofFormatSTARKFRIBinaryV1, ProofFormatSP1BinaryV1,        ProofFormatRISC0BinaryV1,
                           ProofFormatJ5XBinaryV1,      ProofFormatStoneCairoBinaryV1, ProofFormatStwoCircleBinaryV1};
  p.MinSoundnessBits = 128;
  p.MinHashOutputBits = 384;
  p.RequireTransparent = p.ForbidPairings = p.ForbidKZG = p.ForbidTrustedSetup = p.ForbidClassicalSNARKs =
      p.ForbidDevProofs = p.ForbidFallbacks = true;
  p.WalletSchemeID = WalletSchemeMLDSA65;
  p.TxSchemeID = TxSchemeMLDSA65;
  p.ContractAuthID = ContractAuthMLDSA65;
  p.KeyExchangeID = KeyExchangeMLKEM768;
  p.HighValueKEM = KeyExchangeMLKEM1024;
  p.RecoverySchemeID = RecoverySchemeSLHDSA192;
  p.ForbidECDSAWallets = p.ForbidECDSAContractAuth = p.ForbidBLSContractAuth = p.ForbidClassicalKEM =
      p.RequireTypedTxAuth = true;
  return p;
}

// Clears the five flags on wallets, contract authorisation, key exchange and typed transactions;
// the proof-related Forbid flags are untouched.
void ClearWalletFlags(ChainSecurityProfile& p) {
  p.ForbidECDSAWallets = p.ForbidECDSAContractAuth = p.ForbidBLSContractAuth = p.ForbidClassicalKEM =
      p.RequireTypedTxAuth = false;
}

}  // namespace

// Must run before any of the global profiles is read. Every object is assigned afresh, so a
// repeated call yields the same contents, but it must not overlap with readers. An inconsistent
// built-in profile panics here instead of surfacing at first use.
void Init() {
  StrictPQProfile = Chain(ProfileStrictPQ, "STRICT");

  PermissiveProfile = Chain(ProfilePermissive, "PERMISSIVE");
  PermissiveProfile.HighValueSchemeID = SigSchemeTremind65;
  // The proof flags that remain set keep this profile within the rule that at least one Forbid
  // flag is on.
  PermissiveProfile.ForbidDevProofs = PermissiveProfile.ForbidFallbacks = false;
  ClearWalletFlags(PermissiveProfile);

  FIPSProfile = Chain(ProfileFIPS, "FIPS");
  // Narrowed to one backend and its matching format; the two lists are changed together.
  FIPSProfile.AllowedProofBackends = {ProofBackendJ5XSTARKFRISHA3};
  FIPSProfile.AllowedProofFormats = {ProofFormatJ5XBinaryV1};

  auto& fork = ForkClassicalCompatUnsafeProfile;
  fork = Chain(ForkClassicalCompatUnsafeProfileID, "FORK_CLASSICAL_COMPAT_UNSAFE");
  fork.ProofPolicyID = ProofPolicySTARKFRIKeccak;
  fork.AllowedProofBackends = {ProofBackendJ5XSTARKFRISHA3, ProofBackendSP1CompressedSTARK,
                               ProofBackendRISC0SuccinctSTARK};
  fork.AllowedProofFormats = {ProofFormatSTARKFRIBinaryV1, ProofFormatSP1BinaryV1, ProofFormatRISC0BinaryV1,
                              ProofFormatJ5XBinaryV1};
  fork.ForbidFallbacks = false;
  // Replaces the post-quantum wallet, transaction, contract and key-exchange choices with
  // classical ones, while identity and finality keep the template's schemes.
  fork.WalletSchemeID = WalletSchemeECDSAUnsafe;
  fork.TxSchemeID = TxSchemeECDSAUnsafe;
  fork.ContractAuthID = ContractAuthECDSAUnsafe;
  fork.KeyExchangeID = KeyExchangeX25519Unsafe;
  fork.HighValueKEM = KeyExchangeX25519Unsafe;
  // Valid only because HighValueSchemeID is still Tremind-M-87 from the template; lowering it to
  // 65 would make the hash step below panic.
  fork.RecoverySchemeID = RecoverySchemeNone;
  ClearWalletFlags(fork);

  StrictPQBridgeProfile = BridgeProfile{};
  StrictPQBridgeProfile.ProfileID = BridgeProfileIDKivStrictPQ;
  StrictPQBridgeProfile.Name = "KIV_STRICT_PQ_BRIDGE";
  StrictPQBridgeProfile.SourceFinalityScheme = SigSchemeTremind65;
  StrictPQBridgeProfile.DestFinalityScheme = SigSchemeTremind65;
  StrictPQBridgeProfile.ProofPolicyID = ProofPolicySTARKFRISHA3PQ;
  StrictPQBridgeProfile.BridgeAdminScheme = ContractAuthMLDSA87;
  StrictPQBridgeProfile.BridgePauseScheme = ContractAuthMultisigMLDSA;
  StrictPQBridgeProfile.HashSuiteID = HashSuiteSHA3NIST;
  // Has to agree with the fields above: both finality schemes, the policy and both authorisation
  // schemes are post-quantum, and the Allows flags are left at their defaults.
  StrictPQBridgeProfile.PostQuantumEndToEnd = true;

  BridgeClassicalCompat = BridgeProfile{};
  BridgeClassicalCompat.ProfileID = BridgeProfileIDClassicalCompat;
  BridgeClassicalCompat.Name = "BRIDGE_CLASSICAL_COMPAT_UNSAFE";
  // BLS on the source side alone would already rule out the post-quantum claim; the ECDSA schemes
  // and the Allows flags do so as well.
  BridgeClassicalCompat.SourceFinalityScheme = SigSchemeBLS12381;
  BridgeClassicalCompat.DestFinalityScheme = SigSchemeTremind65;
  BridgeClassicalCompat.ProofPolicyID = ProofPolicySTARKFRISHA3PQ;
  BridgeClassicalCompat.BridgeAdminScheme = ContractAuthECDSAUnsafe;
  BridgeClassicalCompat.BridgePauseScheme = ContractAuthECDSAUnsafe;
  BridgeClassicalCompat.HashSuiteID = HashSuiteSHA3NIST;
  BridgeClassicalCompat.AllowsClassicalAdmin = BridgeClassicalCompat.AllowsBLSAggregate =
      BridgeClassicalCompat.AllowsKZGCommitment = BridgeClassicalCompat.AllowsGroth16Wrap =
          BridgeClassicalCompat.AllowsPairingPrecompile = true;
  BridgeClassicalCompat.PostQuantumEndToEnd = false;

  // Bridge profiles are only validated; no hash is stored for them.
  MustValidate(&StrictPQBridgeProfile);
  MustValidate(&BridgeClassicalCompat);
  // Comes last because the hash covers the final field values: an override placed after this loop
  // would leave a stored hash that no longer matches its profile.
  for (ChainSecurityProfile* p : {&StrictPQProfile, &PermissiveProfile, &FIPSProfile, &fork}) {
    p->ProfileHash = MustComputeHash(p);
  }
}

}  // namespace kiv::consensus::config
