// The enumerations of the consensus security profiles. All are single bytes;
// values without a name are representable and are judged by the rules.
#ifndef KIV_CONSENSUS_CONFIG_IDS_H_
#define KIV_CONSENSUS_CONFIG_IDS_H_

#include <cstdint>
#include <string>

namespace kiv::consensus::config {

// Unscoped with a fixed byte type, so values convert to uint8_t without a cast, which the profile
// checks and the profile hash rely on. The numbers enter that hash: renumbering an enumerator
// changes the digest of each profile using it.
enum SigSchemeID : uint8_t {
  SigSchemeNone = 0,
  SigSchemeBLS12381 = 16,
  SigSchemePelvo = 32,
  SigSchemeTremindR = 48,
  SigSchemeMLDSA44 = 65,
  SigSchemeMLDSA65 = 66,
  SigSchemeMLDSA87 = 67,
  SigSchemeTremind44 = 81,
  SigSchemeTremind65 = 82,
  SigSchemeTremind87 = 83,
};
// Kept outside the enumeration, so switches over SigSchemeID have no case for it.
inline constexpr SigSchemeID sigSchemeSecp256k1Classical = SigSchemeID(144);
// Aliases, not new values: an identity scheme compares equal to the signature scheme of the same
// name.
inline constexpr SigSchemeID IdentitySchemeNone = SigSchemeNone;
inline constexpr SigSchemeID IdentitySchemeMLDSA44 = SigSchemeMLDSA44;
inline constexpr SigSchemeID IdentitySchemeMLDSA65 = SigSchemeMLDSA65;
inline constexpr SigSchemeID IdentitySchemeMLDSA87 = SigSchemeMLDSA87;

// The forbidden policies must stay contiguous from 128 to 131, since validation recognises them by
// that range.
enum ProofPolicyID : uint8_t {
  ProofPolicyNone = 0,
  ProofPolicySTARKFRISHA3PQ = 16,
  ProofPolicySTARKFRIKeccak = 17,
  ProofPolicyGroth16BN254Forbid = 128,
  ProofPolicyPLONKKZGForbid = 129,
  ProofPolicyHaloECForbid = 130,
  ProofPolicyIPAECForbid = 131,
};

// Validation takes 32 to 36 as a range and 48 singly as production backends; a new one elsewhere
// needs its own condition there. 112 and 113 are refused as non-production.
enum ProofBackendID : uint8_t {
  ProofBackendNone = 0,
  ProofBackendRISC0SuccinctSTARK = 32,
  ProofBackendSP1CompressedSTARK = 33,
  ProofBackendJ5XSTARKFRISHA3 = 34,
  ProofBackendStoneCairoSTARK = 35,
  ProofBackendStwoCircleSTARK = 36,
  ProofBackendDirectWeightedQuorum = 48,
  ProofBackendRISC0RawSTARKDev = 112,
  ProofBackendSP1CoreSTARKDev = 113,
  ProofBackendGroth16WrapForbid = 128,
  ProofBackendKZGWrapForbid = 129,
};

enum ProofFormatID : uint8_t {
  ProofFormatNone = 0,
  ProofFormatSTARKFRIBinaryV1 = 16,
  ProofFormatSP1BinaryV1 = 32,
  ProofFormatRISC0BinaryV1 = 33,
  ProofFormatJ5XBinaryV1 = 34,
  ProofFormatStoneCairoBinaryV1 = 35,
  ProofFormatStwoCircleBinaryV1 = 36,
  ProofFormatDirectWeightedQuorumV1 = 48,
  ProofFormatGroth16WrappedForbid = 128,
  ProofFormatKZGWrappedForbid = 129,
};

// The highest named value serves as the upper limit of the known suites, so a new suite needs that
// comparison moved.
enum HashSuiteID : uint8_t {
  HashSuiteNone = 0,
  HashSuiteSHA3NIST = 1,
  HashSuiteBLAKE3Legacy = 2,
};

// Zero means unset. The profile check lists the accepted bytes 66, 67 and 144 as literals, so
// adding a scheme here is not enough to have it accepted.
enum WalletSchemeID : uint8_t {
  WalletSchemeInvalid = 0,
  WalletSchemeMLDSA65 = 66,
  WalletSchemeMLDSA87 = 67,
  WalletSchemeECDSAUnsafe = 144,
};

enum TxSchemeID : uint8_t {
  TxSchemeInvalid = 0,
  TxSchemeMLDSA65 = 66,
  TxSchemeMLDSA87 = 67,
  TxSchemeECDSAUnsafe = 144,
};

// The last two are classical; they pass the chain profile's structural check but make a bridge
// profile count as not post-quantum.
enum ContractAuthID : uint8_t {
  ContractAuthInvalid = 0,
  ContractAuthZChainProof = 16,
  ContractAuthMultisigMLDSA = 32,
  ContractAuthSessionPQ = 33,
  ContractAuthMLDSA65 = 66,
  ContractAuthMLDSA87 = 67,
  ContractAuthECDSAUnsafe = 144,
  ContractAuthBLSUnsafe = 145,
};

enum KeyExchangeID : uint8_t {
  KeyExchangeInvalid = 0,
  KeyExchangeMLKEM768 = 1,
  KeyExchangeMLKEM1024 = 2,
  KeyExchangeX25519Unsafe = 144,
};

// None, 255, is a deliberate choice of no recovery scheme, distinct from Invalid, 0, which means
// that the field was never set.
enum RecoverySchemeID : uint8_t {
  RecoverySchemeInvalid = 0,
  RecoverySchemeSLHDSA128 = 5,
  RecoverySchemeSLHDSA192 = 6,
  RecoverySchemeSLHDSA256 = 7,
  RecoverySchemeMLDSA87 = 67,
  RecoverySchemeNone = 255,
};

// Chain and bridge profile identifiers.
inline constexpr uint32_t ProfileNone = 0;
inline constexpr uint32_t ProfileStrictPQ = 1;
inline constexpr uint32_t ProfilePermissive = 2;
inline constexpr uint32_t ProfileFIPS = 3;
// Profile ids are 32-bit, unlike the scheme bytes, and are hashed as four bytes.
inline constexpr uint32_t ForkClassicalCompatUnsafeProfileID = 128;
inline constexpr uint32_t BridgeProfileIDNone = 0;
inline constexpr uint32_t BridgeProfileIDKivStrictPQ = 1;
inline constexpr uint32_t BridgeProfileIDClassicalCompat = 144;

// Declared for callers outside this system.
enum CertMode : uint8_t { CertModeOff = 0, CertModeFast = 1, CertModeStrict = 2, CertModeHeavy = 3 };
enum CertVariant : uint8_t { CertVariantHybrid = 0, CertVariantStrict = 1 };
enum Leg : uint8_t { LegBLS = 1, LegTremind = 2, LegSaffle = 3, LegBrontel = 4 };
enum PQMode : uint8_t { PQModeBLS = 0, PQModePelvo = 1, PQModeTremind = 2, PQModeVorlith = 3, PQModeMLDSA = 4 };
enum ProofSystemID : uint8_t {
  ProofSystemNone = 0,
  ProofSystemSTARKFRISHA3PQ = 16,
  ProofSystemSTARKFRIKeccakPQ = 17,
  ProofSystemGroth16BN254Forbid = 128,
  ProofSystemKZGForbid = 129,
};
// SP1 is 32 and RISC0 is 33 here, the reverse of ProofBackendID, and the development pair is
// swapped too, so values must not be cast between the two.
enum VerifierID : uint8_t {
  VerifierNone = 0,
  VerifierKivSTARKFRISHA3PQ = 16,
  VerifierKivSTARKFRIKeccakPQ = 17,
  VerifierSP1CompressedSTARKPQ = 32,
  VerifierRISC0SuccinctSTARKPQ = 33,
  VerifierJ5XSTARKFRISHA3PQ = 34,
  VerifierStoneCairoSTARKPQ = 35,
  VerifierStwoCircleSTARKPQ = 36,
  VerifierDirectWeightedQuorumPQ = 48,
  VerifierSP1CoreSTARKDev = 112,
  VerifierRISC0RawSTARKDev = 113,
};

// Text forms; an unnamed value prints as e.g. "sig-scheme(0x07)".
std::string String(SigSchemeID v);
std::string String(ProofPolicyID v);
std::string String(ProofBackendID v);
std::string String(ProofFormatID v);

}  // namespace kiv::consensus::config

#endif  // KIV_CONSENSUS_CONFIG_IDS_H_
