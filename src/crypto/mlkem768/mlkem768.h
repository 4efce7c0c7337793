// ML-KEM-768 (FIPS 203) over PQClean's deterministic entry points, with the
// randomness drawn from OpenSSL and the encapsulation-key check of FIPS 203
// that PQClean leaves to its caller.
#ifndef KIV_CRYPTO_MLKEM768_MLKEM768_H_
#define KIV_CRYPTO_MLKEM768_MLKEM768_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/error.h"

namespace kiv::crypto::mlkem768 {

inline constexpr size_t EncapsulationKeySize = 1184;
inline constexpr size_t DecapsulationKeySize = 2400;
inline constexpr size_t CiphertextSize = 1088;
inline constexpr size_t SharedKeySize = 32;
inline constexpr size_t SeedSize = 64;  // d then z of FIPS 203 key generation

inline constexpr Sentinel ErrInvalidKeyLength{"mlkem: invalid encapsulation key length"};
inline constexpr Sentinel ErrInvalidKey{"mlkem: invalid encapsulation key"};
inline constexpr Sentinel ErrInvalidCiphertext{"mlkem: invalid ciphertext length"};
inline constexpr Sentinel ErrRandom{"mlkem: random source failed"};

using EncapsulationKey = std::array<uint8_t, EncapsulationKeySize>;
using Ciphertext = std::array<uint8_t, CiphertextSize>;
using SharedKey = std::array<uint8_t, SharedKeySize>;

// A decapsulation key; wiped when destroyed.
class DecapsulationKey {
 public:
  // Key generation from the 64-byte seed (d, z).
  static DecapsulationKey FromSeed(std::span<const uint8_t, SeedSize> seed);

  DecapsulationKey(const DecapsulationKey&);
  DecapsulationKey& operator=(const DecapsulationKey&);
  ~DecapsulationKey();

  const EncapsulationKey& Encapsulation() const { return ek_; }

  // Never fails for a ciphertext of the right length: a ciphertext made for
  // another key yields an unrelated secret (implicit rejection).
  Result<SharedKey> Decapsulate(std::span<const uint8_t> ct) const;

 private:
  DecapsulationKey() = default;
  std::array<uint8_t, DecapsulationKeySize> dk_{};
  EncapsulationKey ek_{};
};

// The FIPS 203 input check: the length, and every 12-bit coefficient of the
// key's vector below q (the key re-encodes to itself).
Result<void> CheckEncapsulationKey(std::span<const uint8_t> ek);

struct Encapsulation {
  Ciphertext ct;
  SharedKey ss;  // the caller wipes it
};

// Checks `ek` and encapsulates with the 32-byte message `m` as randomness.
Result<Encapsulation> EncapsulateDerand(std::span<const uint8_t> ek, std::span<const uint8_t, 32> m);
// As above with fresh randomness.
Result<Encapsulation> Encapsulate(std::span<const uint8_t> ek);

}  // namespace kiv::crypto::mlkem768

#endif  // KIV_CRYPTO_MLKEM768_MLKEM768_H_
