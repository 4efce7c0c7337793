// Consensus security profiles: which schemes, proof systems and key exchanges
// a chain or a bridge may use, with their structural rules and the chain
// profile's digest. The built-in profiles are checked at start-up.
#ifndef KIV_CONSENSUS_CONFIG_PROFILE_H_
#define KIV_CONSENSUS_CONFIG_PROFILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "consensus/config/ids.h"
#include "errors/error.h"

namespace kiv::consensus::config {

inline constexpr size_t ProfileHashLen = 48;
using ProfileHash = std::array<uint8_t, ProfileHashLen>;

struct ChainSecurityProfile {
  uint32_t ProfileID = 0;
  std::string ProfileName;
  config::ProfileHash ProfileHash{};  // digest of every other field
  config::HashSuiteID HashSuiteID = HashSuiteNone;
  config::SigSchemeID IdentitySchemeID = SigSchemeNone;
  config::SigSchemeID FinalitySchemeID = SigSchemeNone;
  config::SigSchemeID HighValueSchemeID = SigSchemeNone;
  config::ProofPolicyID ProofPolicyID = ProofPolicyNone;
  std::vector<config::ProofBackendID> AllowedProofBackends;
  std::vector<config::ProofFormatID> AllowedProofFormats;
  uint16_t MinSoundnessBits = 0;
  uint16_t MinHashOutputBits = 0;
  bool RequireTransparent = false;
  bool ForbidPairings = false;
  bool ForbidKZG = false;
  bool ForbidTrustedSetup = false;
  bool ForbidClassicalSNARKs = false;
  bool ForbidDevProofs = false;
  bool ForbidFallbacks = false;
  config::WalletSchemeID WalletSchemeID = WalletSchemeInvalid;
  config::TxSchemeID TxSchemeID = TxSchemeInvalid;
  config::ContractAuthID ContractAuthID = ContractAuthInvalid;
  config::KeyExchangeID KeyExchangeID = KeyExchangeInvalid;
  config::KeyExchangeID HighValueKEM = KeyExchangeInvalid;
  config::RecoverySchemeID RecoverySchemeID = RecoverySchemeInvalid;
  bool ForbidECDSAWallets = false;
  bool ForbidECDSAContractAuth = false;
  bool ForbidBLSContractAuth = false;
  bool ForbidClassicalKEM = false;
  bool RequireTypedTxAuth = false;
};

struct BridgeProfile {
  uint32_t ProfileID = 0;
  std::string Name;
  config::SigSchemeID SourceFinalityScheme = SigSchemeNone;
  config::SigSchemeID DestFinalityScheme = SigSchemeNone;
  config::ProofPolicyID ProofPolicyID = ProofPolicyNone;
  config::ContractAuthID BridgeAdminScheme = ContractAuthInvalid;
  config::ContractAuthID BridgePauseScheme = ContractAuthInvalid;
  config::HashSuiteID HashSuiteID = HashSuiteNone;
  bool AllowsClassicalAdmin = false;
  bool AllowsBLSAggregate = false;
  bool AllowsKZGCommitment = false;
  bool AllowsGroth16Wrap = false;
  bool AllowsPairingPrecompile = false;
  bool PostQuantumEndToEnd = false;
};

inline constexpr Sentinel ErrProfileNil{"ChainSecurityProfile: nil profile"};
inline constexpr Sentinel ErrProfileFieldUnset{"ChainSecurityProfile: required field unset"};
inline constexpr Sentinel ErrProfileFieldInvalid{"ChainSecurityProfile: field has invalid value"};
inline constexpr Sentinel ErrProfileFieldUnknown{"ChainSecurityProfile: field has unknown enum value"};
inline constexpr Sentinel ErrBridgeProfileNil{"BridgeProfile: nil profile"};
inline constexpr Sentinel ErrBridgeProfileFieldUnset{"BridgeProfile: required field unset"};
inline constexpr Sentinel ErrBridgeProfileFieldInvalid{"BridgeProfile: field has invalid value"};
inline constexpr Sentinel ErrBridgeProfileFieldUnknown{"BridgeProfile: field has unknown enum value"};
inline constexpr Sentinel ErrBridgeProfileClassicalUnderStrict{
    "BridgeProfile: strict-PQ profile cannot allow classical primitive"};

inline constexpr std::string_view profileHashLabel = "Kiv/ChainSecurityProfile/v1";
inline constexpr std::string_view profileHashCustomization = "KIV-CHAIN-SECURITY-PROFILE-V1";

// The first broken rule, or nothing. A null profile gives ErrProfileNil.
Result<void> validateStructural(const ChainSecurityProfile* p);
// The 48-byte digest of a structurally valid profile; the error of an
// invalid one, wrapped as "ChainSecurityProfile.ComputeHash: ...".
Result<ProfileHash> ComputeHash(const ChainSecurityProfile* p);
// The digest, or a panic.
ProfileHash MustComputeHash(const ChainSecurityProfile* p);

// The first broken bridge rule, or nothing.
Result<void> Validate(const BridgeProfile* p);
void MustValidate(const BridgeProfile* p);
// Whether every input of the bridge is post-quantum.
bool computeImpliedPQ(const BridgeProfile& p);

// The built-in profiles; filled, validated and digested by Init.
extern ChainSecurityProfile StrictPQProfile;
extern ChainSecurityProfile PermissiveProfile;
extern ChainSecurityProfile FIPSProfile;
extern ChainSecurityProfile ForkClassicalCompatUnsafeProfile;
extern BridgeProfile StrictPQBridgeProfile;
extern BridgeProfile BridgeClassicalCompat;

void Init();

}  // namespace kiv::consensus::config

#endif  // KIV_CONSENSUS_CONFIG_PROFILE_H_
