/*
 * Gives the signature-scheme, proof-policy, proof-backend and proof-format bytes their readable
 * names, which the profile checks place in their error messages. Each overload maps the named
 * values in a switch and falls through to a hexadecimal form for any other byte, so a value that
 * is about to be rejected can still be printed.
 */
#include "consensus/config/ids.h"

#include <fmt/format.h>

namespace kiv::consensus::config {

// The switch has no default on purpose of coverage: compilers can then warn when a new enumerator
// lacks a case. The identity-scheme constants are aliases of these values and print the same
// names.
std::string String(SigSchemeID v) {
  switch (v) {
    case SigSchemeNone: return "none";
    case SigSchemeBLS12381: return "bls12-381";
    case SigSchemePelvo: return "pelvo";
    case SigSchemeTremindR: return "tremind-r";
    case SigSchemeMLDSA44: return "ml-dsa-44";
    case SigSchemeMLDSA65: return "ml-dsa-65";
    case SigSchemeMLDSA87: return "ml-dsa-87";
    case SigSchemeTremind44: return "tremind-m-44";
    case SigSchemeTremind65: return "tremind-m-65";
    case SigSchemeTremind87: return "tremind-m-87";
  }
  // Reached by bytes without an enumerator. The classical secp256k1 constant, 144, is one of them
  // and prints as "sig-scheme(0x90)".
  return fmt::format("sig-scheme(0x{:02x})", static_cast<unsigned>(v));
}

std::string String(ProofPolicyID v) {
  switch (v) {
    case ProofPolicyNone: return "none";
    case ProofPolicySTARKFRISHA3PQ: return "stark-fri-sha3-pq";
    case ProofPolicySTARKFRIKeccak: return "stark-fri-keccak-pq";
    // The four policies from 128 to 131 carry the forbidden suffix in their text, so a log line
    // shows the reason for refusal.
    case ProofPolicyGroth16BN254Forbid: return "groth16-bn254-classical-forbidden-in-pq";
    case ProofPolicyPLONKKZGForbid: return "plonk-kzg-classical-forbidden-in-pq";
    case ProofPolicyHaloECForbid: return "halo-ec-classical-forbidden-in-pq";
    case ProofPolicyIPAECForbid: return "ipa-ec-classical-forbidden-in-pq";
  }
  return fmt::format("proof-policy(0x{:02x})", static_cast<unsigned>(v));
}

std::string String(ProofBackendID v) {
  switch (v) {
    case ProofBackendNone: return "none";
    case ProofBackendRISC0SuccinctSTARK: return "risc0-succinct-stark-pq";
    case ProofBackendSP1CompressedSTARK: return "sp1-compressed-stark-pq";
    case ProofBackendJ5XSTARKFRISHA3: return "j5x-stark-fri-sha3-pq";
    case ProofBackendStoneCairoSTARK: return "stone-cairo-stark-pq";
    case ProofBackendStwoCircleSTARK: return "stwo-circle-stark-pq";
    case ProofBackendDirectWeightedQuorum: return "direct-weighted-quorum-pq";
    // The two development backends end in "-dev" and lack the "-pq" ending of the production ones.
    case ProofBackendRISC0RawSTARKDev: return "risc0-raw-stark-dev";
    case ProofBackendSP1CoreSTARKDev: return "sp1-core-stark-dev";
    case ProofBackendGroth16WrapForbid: return "groth16-wrap-classical-forbidden-in-pq";
    case ProofBackendKZGWrapForbid: return "kzg-wrap-classical-forbidden-in-pq";
  }
  // For example, 37, one past the last contiguous production backend, gives "proof-backend(0x25)".
  return fmt::format("proof-backend(0x{:02x})", static_cast<unsigned>(v));
}

std::string String(ProofFormatID v) {
  switch (v) {
    case ProofFormatNone: return "none";
    case ProofFormatSTARKFRIBinaryV1: return "stark-fri-binary-v1";
    case ProofFormatSP1BinaryV1: return "sp1-binary-v1";
    case ProofFormatRISC0BinaryV1: return "risc0-binary-v1";
    case ProofFormatJ5XBinaryV1: return "j5x-binary-v1";
    case ProofFormatStoneCairoBinaryV1: return "stone-cairo-binary-v1";
    case ProofFormatStwoCircleBinaryV1: return "stwo-circle-binary-v1";
    case ProofFormatDirectWeightedQuorumV1: return "direct-weighted-quorum-v1";
    case ProofFormatGroth16WrappedForbid: return "groth16-wrapped-classical-forbidden-in-pq";
    case ProofFormatKZGWrappedForbid: return "kzg-wrapped-classical-forbidden-in-pq";
  }
  // The cast turns the enumeration into a plain number that the hexadecimal format accepts; 17
  // gives "proof-format(0x11)".
  return fmt::format("proof-format(0x{:02x})", static_cast<unsigned>(v));
}

}  // namespace kiv::consensus::config
