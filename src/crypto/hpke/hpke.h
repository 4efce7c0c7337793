// HPKE (RFC 9180) in base mode for one suite: the X-Wing KEM (0x647A, the
// KEM "MLKEM768-X25519"), HKDF-SHA256 and ChaCha20Poly1305. The KEM's shared
// secret enters the key schedule as it is.
#ifndef KIV_CRYPTO_HPKE_HPKE_H_
#define KIV_CRYPTO_HPKE_HPKE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/chacha20poly1305/chacha20poly1305.h"
#include "crypto/xwing/xwing.h"
#include "errors/error.h"

namespace kiv::crypto::hpke {

inline constexpr uint16_t KEMXWing = 0x647A;
inline constexpr uint16_t KDFHKDFSHA256 = 0x0001;
inline constexpr uint16_t AEADChaCha20Poly1305 = 0x0003;

inline constexpr size_t EncSize = xwing::CiphertextSize;
inline constexpr size_t PublicKeySize = xwing::PublicKeySize;
inline constexpr size_t PrivateKeySize = xwing::SeedSize;

inline constexpr Sentinel ErrMessageLimit{"hpke: message limit reached"};
inline constexpr Sentinel ErrOpen{"hpke: decryption failed"};

// An encryption context: the key, the base nonce and the sequence number.
class Context {
 public:
  // The next message's ciphertext and tag.
  Result<std::vector<uint8_t>> Seal(std::span<const uint8_t> aad, std::span<const uint8_t> pt);
  // ErrOpen when the ciphertext does not authenticate.
  Result<std::vector<uint8_t>> Open(std::span<const uint8_t> aad, std::span<const uint8_t> ct);

  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;
  ~Context();

 private:
  friend Context KeySchedule(std::span<const uint8_t, xwing::SharedKeySize> shared,
                             std::span<const uint8_t> info);
  Context(chacha20poly1305::Aead aead, std::span<const uint8_t, 12> base_nonce);
  std::array<uint8_t, 12> Nonce() const;

  chacha20poly1305::Aead aead_;
  std::array<uint8_t, 12> base_nonce_{};
  uint64_t seq_ = 0;
};

// The base-mode key schedule of the suite over a KEM shared secret.
Context KeySchedule(std::span<const uint8_t, xwing::SharedKeySize> shared,
                    std::span<const uint8_t> info);

struct Sender {
  xwing::Ciphertext enc;
  Context ctx;
};

// SetupBaseS: encapsulates to `pkR` and runs the key schedule. The KEM's
// errors (a public key of the wrong length or with an invalid ML-KEM part, a
// low-order X25519 part) are returned.
Result<Sender> SetupBaseS(std::span<const uint8_t> pkR, std::span<const uint8_t> info);
// As above with the KEM's randomness given (for known-answer tests).
Result<Sender> SetupBaseSDerand(std::span<const uint8_t> pkR, std::span<const uint8_t> info,
                                std::span<const uint8_t, xwing::EncapsulationSeedSize> eseed);

// SetupBaseR: decapsulates `enc` with `skR` and runs the key schedule.
Result<Context> SetupBaseR(std::span<const uint8_t> enc, const xwing::PrivateKey& skR,
                           std::span<const uint8_t> info);

}  // namespace kiv::crypto::hpke

#endif  // KIV_CRYPTO_HPKE_HPKE_H_
