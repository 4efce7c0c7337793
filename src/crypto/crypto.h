// Signature lengths, the curve order constants and the pooled Keccak-256
// hash in the package's top-level form.
#ifndef KIV_CRYPTO_CRYPTO_H_
#define KIV_CRYPTO_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include <gmpxx.h>

#include "crypto/common/common.h"
#include "crypto/keccak/keccak.h"
#include "crypto/secp256k1/curve.h"

namespace kiv::crypto {

inline constexpr size_t SignatureLength = 65;
inline constexpr size_t RecoveryIDOffset = 64;
inline constexpr size_t DigestLength = 32;

// Filled by Init from the curve.
extern mpz_class Big0, Big1, secp256k1N, secp256k1halfN;

// Keccak-256 of the byte strings in order, through a pooled state.
common::Hash Keccak256Hash(std::initializer_list<std::span<const uint8_t>> data);
std::unique_ptr<keccak::KeccakState> NewKeccakState();
const secp256k1::BitCurve& S256();

void Init();

}  // namespace kiv::crypto

#endif  // KIV_CRYPTO_CRYPTO_H_
