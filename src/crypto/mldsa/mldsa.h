// ML-DSA (FIPS 204) public keys and verification with a context string.
#ifndef KIV_CRYPTO_MLDSA_MLDSA_H_
#define KIV_CRYPTO_MLDSA_MLDSA_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/error.h"

namespace kiv::crypto::mldsa {

enum Mode : uint8_t { MLDSA44 = 0, MLDSA65 = 1, MLDSA87 = 2 };

inline constexpr size_t MLDSA44PublicKeySize = 1312;
inline constexpr size_t MLDSA65PublicKeySize = 1952;
inline constexpr size_t MLDSA87PublicKeySize = 2592;
inline constexpr size_t MLDSA44PrivateKeySize = 2560;
inline constexpr size_t MLDSA65PrivateKeySize = 4032;
inline constexpr size_t MLDSA87PrivateKeySize = 4896;
inline constexpr size_t MLDSA44SignatureSize = 2420;
inline constexpr size_t MLDSA65SignatureSize = 3309;
inline constexpr size_t MLDSA87SignatureSize = 4627;

inline constexpr Sentinel ErrInvalidMode{"invalid ML-DSA mode"};
inline constexpr Sentinel ErrInvalidKeySize{"invalid key size"};

// The encoded public-key size of a mode; 0 for an unknown mode.
size_t PublicKeySize(Mode mode);
size_t SignatureSize(Mode mode);

// A public key that refers to the caller's bytes: they must outlive it.
class PublicKey {
 public:
  Mode mode() const { return mode_; }
  std::span<const uint8_t> bytes() const { return publicKey_; }

  // ML-DSA.Verify in its pure form over `message` with `context`. False for
  // any malformed input, including a context over 255 bytes.
  bool VerifySignatureCtx(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                          std::span<const uint8_t> context) const;

 private:
  friend Result<PublicKey> PublicKeyFromBytes(std::span<const uint8_t> b, Mode mode);
  PublicKey(Mode mode, std::span<const uint8_t> b) : mode_(mode), publicKey_(b) {}

  Mode mode_;
  std::span<const uint8_t> publicKey_;
};

Result<PublicKey> PublicKeyFromBytes(std::span<const uint8_t> b, Mode mode);

}  // namespace kiv::crypto::mldsa

#endif  // KIV_CRYPTO_MLDSA_MLDSA_H_
