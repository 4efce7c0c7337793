/*
 * Keeps the curve-order constants, which are zero until Init copies them from S256(), and forwards
 * hashing to the keccak package.
 */
#include "crypto/crypto.h"

namespace kiv::crypto {

mpz_class Big0, Big1, secp256k1N, secp256k1halfN;

common::Hash Keccak256Hash(std::initializer_list<std::span<const uint8_t>> data) {
  return common::Hash(keccak::Keccak256Hash(data));
}

std::unique_ptr<keccak::KeccakState> NewKeccakState() { return keccak::NewKeccakState(); }

const secp256k1::BitCurve& S256() { return secp256k1::S256(); }

void Init() {
  Big0 = 0;
  Big1 = 1;
  secp256k1N = S256().N;
  // N is odd, so the division rounds down to (N - 1) / 2.
  secp256k1halfN = S256().N / 2;
}

}  // namespace kiv::crypto
