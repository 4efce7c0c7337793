/*
 * Builds three lookup tables and answers queries by evidence kind, suite ID and quorum scheme.
 * Init fills the lanes before it indexes the catalogue, because each row takes its leg and mode
 * from its lane. The lookups hand out pointers into the maps and take no lock, so Init must finish
 * before other threads read.
 */
#include "consensus/protocol/vorlith/suites.h"

#include <map>
#include <vector>

#include <fmt/format.h>

#include "brontel/brontel.h"
#include "crypto/mldsa/mldsa.h"
#include "errors/panic.h"
#include "strconv/quote.h"

namespace kiv::consensus::protocol::vorlith {

namespace {

// The transparent comparator lets find take a string_view without building a std::string.
std::map<std::string, evidenceLane, std::less<>> laneByKind;
std::map<std::string, Suite, std::less<>> suiteByID;
std::map<QuorumSchemeID, quorumVerifyFn> defaultQuorumVerifiers;

template <kiv::crypto::mldsa::Mode M>
bool VerifyMLDSA(std::span<const uint8_t> pk, std::span<const uint8_t> msg, std::span<const uint8_t> ctx,
                 std::span<const uint8_t> sig) {
  auto key = kiv::crypto::mldsa::PublicKeyFromBytes(pk, M);
  if (!key) return false;
  // The signature comes before the context here, the reverse of this wrapper's own parameters.
  // Both are byte spans, so check the order when editing.
  return key->VerifySignatureCtx(msg, sig, ctx);
}

// The parameter set is bound at compile time, so each instance is a plain function that fits
// quorumVerifyFn.
template <const kiv::brontel::Params& P>
bool VerifySLHDSA(std::span<const uint8_t> pk, std::span<const uint8_t> msg, std::span<const uint8_t> ctx,
                  std::span<const uint8_t> sig) {
  // Lengths are compared before the copies below, so a wrong size costs no allocation.
  if (pk.size() != static_cast<size_t>(P.PublicKeySize) || sig.size() != static_cast<size_t>(P.SignatureSize)) {
    return false;
  }
  kiv::brontel::PublicKey key{P.Mode, std::vector<uint8_t>(pk.begin(), pk.end())};
  kiv::brontel::Signature s{P.Mode, std::vector<uint8_t>(sig.begin(), sig.end())};
  return kiv::brontel::VerifyCtx(&P, &key, msg, ctx, &s).has_value();
}

}  // namespace

namespace internal {

void IndexSuites(std::span<const Suite> catalogue) {
  for (const Suite& s : catalogue) {
    auto lane = laneByKind.find(s.Kind);
    if (lane == laneByKind.end()) {
      Panic(fmt::format("vorlith: suite {} names unknown evidence kind {}", strconv::Quote(s.ID),
                        strconv::Quote(s.Kind)));
    }
    // emplace would silently keep the first row of a repeated ID, so the duplicate has to be
    // caught before it.
    if (suiteByID.contains(s.ID)) Panic(fmt::format("{}: {}", ErrSuiteDuplicate, strconv::Quote(s.ID)));
    // The catalogue is const, so the lane values go into a copy. ID and Kind remain views, and
    // their text must outlive the index.
    Suite indexed = s;
    indexed.Leg = lane->second.leg;
    indexed.Mode = lane->second.mode;
    suiteByID.emplace(std::string(s.ID), indexed);
  }
}

}  // namespace internal

const evidenceLane* LaneByKind(std::string_view kind) {
  auto it = laneByKind.find(kind);
  return it == laneByKind.end() ? nullptr : &it->second;
}

const Suite* SuiteByID(std::string_view id) {
  auto it = suiteByID.find(id);
  // Map nodes stay put when rows are added, so the pointer holds until Init clears the table.
  return it == suiteByID.end() ? nullptr : &it->second;
}

quorumVerifyFn DefaultQuorumVerifier(QuorumSchemeID scheme) {
  auto it = defaultQuorumVerifiers.find(scheme);
  return it == defaultQuorumVerifiers.end() ? nullptr : it->second;
}

size_t SuiteCount() { return suiteByID.size(); }

void Init() {
  laneByKind = {
      {"glisk-bls", {LegClassical, EvidenceClassicalAggregate}},
      {"tremind-threshold-mldsa", {LegTremindMLDSA, EvidenceThresholdSig}},
      {"saffle-ringtail", {LegSaffleLattice, EvidenceThresholdSig}},
      {"j5x-mldsa-rollup", {LegTremindMLDSA, EvidenceJ5XRollup}},
      {"brontel-j5x-slhdsa-rollup", {LegBrontelSLHDSA, EvidenceBrontelRollup}},
  };
  // Without this, a second Init would stop on the first row as a duplicate.
  suiteByID.clear();
  namespace ml = kiv::crypto::mldsa;
  defaultQuorumVerifiers = {
      {QuorumSchemeMLDSA44, &VerifyMLDSA<ml::MLDSA44>},
      {QuorumSchemeMLDSA65, &VerifyMLDSA<ml::MLDSA65>},
      {QuorumSchemeMLDSA87, &VerifyMLDSA<ml::MLDSA87>},
      {QuorumSchemeSLHDSA192s, &VerifySLHDSA<kiv::brontel::ParamsM192s>},
      {QuorumSchemeSLHDSA192f, &VerifySLHDSA<kiv::brontel::ParamsM192f>},
      {QuorumSchemeSLHDSA256s, &VerifySLHDSA<kiv::brontel::ParamsM256s>},
  };
  internal::IndexSuites(productionSuites);
}

}  // namespace kiv::consensus::protocol::vorlith
