/*
 * Converts attestation outputs to and from wire bytes, leaving the encoding to the wire package
 * and passing its errors on.
 */
#include "utxo/bls12381fx/fx.h"

#include "utxo/wire/readers.h"
#include "utxo/wire/writers.h"

namespace kiv::utxo::bls12381fx {

Result<std::vector<uint8_t>> AttestationOutput::Bytes() const {
  return wire::NewAttestationOutput({AttestedHash, Threshold, PubKeys});
}

Result<AttestationOutput> WrapAttestationOutput(std::span<const uint8_t> b) {
  auto v = wire::WrapAttestationOutput(b);
  if (!v) return Fail(v.error());
  // Its fields own their bytes, so the result does not depend on `b` staying alive.
  AttestationOutput out;
  out.AttestedHash = v->AttestedHash();
  out.Threshold = v->Threshold();
  out.PubKeys = v->PubKeys();
  return out;
}

}  // namespace kiv::utxo::bls12381fx
