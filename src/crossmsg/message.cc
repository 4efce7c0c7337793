/*
 * Turns a message into its binary form and fills the set of strict finality kinds. Bytes hands
 * over to marshalQEB, which checks both variable lengths before it writes anything, so a refused
 * message yields an error and no partial output. The set is empty until Init has run.
 */
#include "crossmsg/message.h"

#include <limits>

namespace kiv::crossmsg {

kiv::math::set::Set<FinalityEvidenceKind> strictFinalityKinds;

namespace {

void AppendBE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  // Writes the highest byte first: the value 3 in 4 bytes becomes 0, 0, 0, 3. Bits above the
  // requested width are dropped, which is why lengths are checked beforehand.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void appendVar(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
  AppendBE(out, n, 4);
  out.insert(out.end(), data, data + n);
}

}  // namespace

namespace internal {

Result<void> CheckVarLen(std::string_view field, uint64_t len) {
  if (len > std::numeric_limits<uint32_t>::max()) {
    return Fail(Errorf("{}: {} is {} bytes", ErrFieldTooLong, field, len));
  }
  return {};
}

}  // namespace internal

Result<std::vector<uint8_t>> Message::marshalQEB() const {
  if (auto r = internal::CheckVarLen("HashSuiteID", HashSuiteID.size()); !r) return Fail(r.error());
  if (auto r = internal::CheckVarLen("Payload", Payload.size()); !r) return Fail(r.error());
  std::vector<uint8_t> out;
  // The fixed 93 bytes are 1 for the kind, 4 for the network, 32 + 32 for chain ID and root, 8 + 8
  // for era and generation, and 4 + 4 for the two lengths.
  out.reserve(messageFixedLen + HashSuiteID.size() + Payload.size());
  out.push_back(qebKindMessage);
  AppendBE(out, NetworkID, 4);
  out.insert(out.end(), SourceChainID.data(), SourceChainID.data() + SourceChainID.size());
  out.insert(out.end(), SourceQuaddleRoot.begin(), SourceQuaddleRoot.end());
  AppendBE(out, SourceKeyEraID, 8);
  AppendBE(out, SourceGeneration, 8);
  appendVar(out, reinterpret_cast<const uint8_t*>(HashSuiteID.data()), HashSuiteID.size());
  appendVar(out, Payload.data(), Payload.size());
  return out;
}

Result<std::vector<uint8_t>> Message::Bytes() const { return marshalQEB(); }

void Init() {
  strictFinalityKinds = kiv::math::set::Set<FinalityEvidenceKind>::Of(
      {"glisk-bls", "tremind-threshold-mldsa", "saffle-ringtail", "j5x-mldsa-rollup"});
}

}  // namespace kiv::crossmsg
