// Finality evidence: the kinds, their signing lanes, the production suites
// and the default verifier of each quorum signature scheme. The tables are
// filled once by Init and only read afterwards.
#ifndef KIV_CONSENSUS_PROTOCOL_VORLITH_SUITES_H_
#define KIV_CONSENSUS_PROTOCOL_VORLITH_SUITES_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"

namespace kiv::consensus::protocol::vorlith {

using EvidenceKind = std::string_view;

enum LegKind : uint8_t {
  LegTremindMLDSA = 1,
  LegSaffleLattice = 2,
  LegBrontelSLHDSA = 3,
  LegClassical = 4,
};

enum EvidenceMode : uint8_t {
  EvidenceThresholdSig = 1,
  EvidenceWeightedSigSet = 2,
  EvidenceStarkCompressedSigSet = 3,
  EvidenceClassicalAggregate = 4,
  EvidenceJ5XRollup = 5,
  EvidenceBrontelRollup = 6,
};

enum ProofAssumption : uint8_t {
  AssumptionNative = 0,
  AssumptionDirect = 1,
  AssumptionPQSuccinct = 2,
  AssumptionClassicalSuccinct = 3,
};

enum QuorumSchemeID : uint8_t {
  QuorumSchemeNone = 0,
  QuorumSchemeMLDSA44 = 65,
  QuorumSchemeMLDSA65 = 66,
  QuorumSchemeMLDSA87 = 67,
  QuorumSchemeSLHDSA192s = 6,
  QuorumSchemeSLHDSA192f = 22,
  QuorumSchemeSLHDSA256s = 7,
};

inline constexpr uint8_t blsParam = 1;

struct evidenceLane {
  LegKind leg;
  EvidenceMode mode;
};

struct Suite {
  std::string_view ID;
  EvidenceKind Kind;
  LegKind Leg;
  EvidenceMode Mode;
  uint8_t ParamSet;  // blsParam, or the quorum scheme number
  ProofAssumption Assumption;
};

// The catalogue; Leg and Mode are filled from the lane table in the index.
inline constexpr std::array<Suite, 15> productionSuites = {{
    {"Kiv-Glisk-BLS12381-v1", "glisk-bls", LegKind(0), EvidenceMode(0), blsParam, AssumptionNative},
    {"Kiv-Tremind-RUVEK-MLDSA44", "tremind-threshold-mldsa", LegKind(0), EvidenceMode(0), 65, AssumptionNative},
    {"Kiv-Tremind-RUVEK-MLDSA65", "tremind-threshold-mldsa", LegKind(0), EvidenceMode(0), 66, AssumptionNative},
    {"Kiv-Tremind-RUVEK-MLDSA87", "tremind-threshold-mldsa", LegKind(0), EvidenceMode(0), 67, AssumptionNative},
    {"Kiv-Saffle-Ringtail-L1-v1", "saffle-ringtail", LegKind(0), EvidenceMode(0), 65, AssumptionNative},
    {"Kiv-Saffle-Ringtail-L3-v1", "saffle-ringtail", LegKind(0), EvidenceMode(0), 66, AssumptionNative},
    {"Kiv-Saffle-Ringtail-L5-v1", "saffle-ringtail", LegKind(0), EvidenceMode(0), 67, AssumptionNative},
    {"Kiv-J5X-MLDSA44-Direct-v1", "j5x-mldsa-rollup", LegKind(0), EvidenceMode(0), 65, AssumptionDirect},
    {"Kiv-J5X-MLDSA65-Direct-v1", "j5x-mldsa-rollup", LegKind(0), EvidenceMode(0), 66, AssumptionDirect},
    {"Kiv-J5X-MLDSA87-Direct-v1", "j5x-mldsa-rollup", LegKind(0), EvidenceMode(0), 67, AssumptionDirect},
    {"Kiv-J5X-MLDSA65-STARK-v1", "j5x-mldsa-rollup", LegKind(0), EvidenceMode(0), 66, AssumptionPQSuccinct},
    {"Kiv-J5X-MLDSA65-Groth16-v1", "j5x-mldsa-rollup", LegKind(0), EvidenceMode(0), 66,
     AssumptionClassicalSuccinct},
    {"Kiv-Brontel-SLHDSA192s-Direct-v1", "brontel-j5x-slhdsa-rollup", LegKind(0), EvidenceMode(0), 6,
     AssumptionDirect},
    {"Kiv-Brontel-SLHDSA256s-Direct-v1", "brontel-j5x-slhdsa-rollup", LegKind(0), EvidenceMode(0), 7,
     AssumptionDirect},
    {"Kiv-Brontel-SLHDSA192s-STARK-v1", "brontel-j5x-slhdsa-rollup", LegKind(0), EvidenceMode(0), 6,
     AssumptionPQSuccinct},
}};

inline constexpr Sentinel ErrSuiteDuplicate{"vorlith: duplicate evidence suite id"};

// (public key, message, context, signature) -> valid.
using quorumVerifyFn = bool (*)(std::span<const uint8_t> pk, std::span<const uint8_t> msg,
                                std::span<const uint8_t> ctx, std::span<const uint8_t> sig);

// Lookups in the tables Init fills; null when absent.
const evidenceLane* LaneByKind(std::string_view kind);
const Suite* SuiteByID(std::string_view id);
quorumVerifyFn DefaultQuorumVerifier(QuorumSchemeID scheme);
size_t SuiteCount();

// Fills the tables from the catalogue; a row with an unknown kind or a
// repeated ID stops the process.
void Init();

namespace internal {
// The index step over any catalogue, for tests of its refusals.
void IndexSuites(std::span<const Suite> catalogue);
}  // namespace internal

}  // namespace kiv::consensus::protocol::vorlith

#endif  // KIV_CONSENSUS_PROTOCOL_VORLITH_SUITES_H_
