// The X-Wing hybrid KEM: ML-KEM-768 and X25519 joined by the X-Wing
// combiner, keys expanded from a 32-byte seed.
#ifndef KIV_CRYPTO_XWING_XWING_H_
#define KIV_CRYPTO_XWING_XWING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/mlkem768/mlkem768.h"
#include "crypto/x25519/x25519.h"
#include "errors/error.h"

namespace kiv::crypto::xwing {

inline constexpr size_t SeedSize = 32;
inline constexpr size_t PublicKeySize = 1216;   // ML-KEM-768 key, then X25519 key
inline constexpr size_t CiphertextSize = 1120;  // ML-KEM-768 ciphertext, then X25519 share
inline constexpr size_t SharedKeySize = 32;
inline constexpr size_t EncapsulationSeedSize = 64;

// The six bytes \./ /^\ that end the combiner's input.
inline constexpr std::array<uint8_t, 6> Label{0x5C, 0x2E, 0x2F, 0x2F, 0x5E, 0x5C};

inline constexpr Sentinel ErrPublicKeyLength{"xwing: invalid public key length"};
inline constexpr Sentinel ErrCiphertextLength{"xwing: invalid ciphertext length"};
inline constexpr Sentinel ErrRandom{"xwing: random source failed"};

using PublicKey = std::array<uint8_t, PublicKeySize>;
using Ciphertext = std::array<uint8_t, CiphertextSize>;
using SharedKey = std::array<uint8_t, SharedKeySize>;

// SHA3-256 of ssM, ssX, ctX, pkX and Label.
SharedKey Combine(std::span<const uint8_t, 32> ssM, std::span<const uint8_t, 32> ssX,
                  std::span<const uint8_t, 32> ctX, std::span<const uint8_t, 32> pkX);

// SHAKE256 of `in`, `out.size()` bytes.
void Shake256(std::span<const uint8_t> in, std::span<uint8_t> out);

// A private key with its expanded parts; wiped when destroyed.
class PrivateKey {
 public:
  // SHAKE256(seed) to 96 bytes: the ML-KEM-768 seed, then the X25519 scalar.
  static PrivateKey FromSeed(std::span<const uint8_t, SeedSize> seed);

  PrivateKey(const PrivateKey&);
  PrivateKey& operator=(const PrivateKey&);
  ~PrivateKey();

  std::span<const uint8_t, SeedSize> Seed() const { return seed_; }
  const mlkem768::DecapsulationKey& DecapsulationKeyM() const { return dkM_; }
  std::span<const uint8_t, 32> ScalarX() const { return skX_; }
  const x25519::Point& PublicKeyX() const { return x_->Public(); }
  // X25519 of the scalar and `point`.
  Result<x25519::Point> ECDHX(std::span<const uint8_t> point) const { return x_->ECDH(point); }
  PublicKey Public() const;

  // Fails only when ctX is a low-order point (x25519::ErrLowOrder) or the
  // length is wrong.
  Result<SharedKey> Decapsulate(std::span<const uint8_t> ct) const;

 private:
  PrivateKey(std::span<const uint8_t, SeedSize> seed, const mlkem768::DecapsulationKey& dkM);
  std::array<uint8_t, SeedSize> seed_;
  mlkem768::DecapsulationKey dkM_;
  std::array<uint8_t, 32> skX_{};
  std::shared_ptr<const x25519::PrivateKey> x_;  // loaded once, shared by copies
};

// Checks the length and the ML-KEM-768 part of a public key.
Result<void> CheckPublicKey(std::span<const uint8_t> pk);

struct Encapsulation {
  Ciphertext ct;
  SharedKey ss;  // the caller wipes it
};

// Encapsulation with the 64-byte seed as randomness: its first half for
// ML-KEM-768, its second half as the ephemeral X25519 scalar.
Result<Encapsulation> EncapsulateDerand(std::span<const uint8_t> pk,
                                        std::span<const uint8_t, EncapsulationSeedSize> eseed);
Result<Encapsulation> Encapsulate(std::span<const uint8_t> pk);

}  // namespace kiv::crypto::xwing

#endif  // KIV_CRYPTO_XWING_XWING_H_
