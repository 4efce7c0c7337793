// ChaCha20-Poly1305 (RFC 8439) over OpenSSL. One Aead keeps its key in one
// cipher context, so sealing many messages under one key (the chunks of a
// stream) costs no set-up per message.
#ifndef KIV_CRYPTO_CHACHA20POLY1305_CHACHA20POLY1305_H_
#define KIV_CRYPTO_CHACHA20POLY1305_CHACHA20POLY1305_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "errors/error.h"

namespace kiv::crypto::chacha20poly1305 {

inline constexpr size_t KeySize = 32;
inline constexpr size_t NonceSize = 12;
inline constexpr size_t Overhead = 16;

inline constexpr Sentinel ErrBadKeyLength{"chacha20poly1305: bad key length"};
inline constexpr Sentinel ErrOpen{"chacha20poly1305: message authentication failed"};

class Aead {
 public:
  // A key of another length than 32 bytes fails with ErrBadKeyLength.
  static Result<Aead> New(std::span<const uint8_t> key);

  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;
  ~Aead();

  // Writes the ciphertext and the 16-byte tag, plaintext.size() + 16 bytes,
  // to `out`. `out` may begin at the plaintext itself (sealing in place).
  void Seal(uint8_t* out, std::span<const uint8_t, NonceSize> nonce,
            std::span<const uint8_t> plaintext, std::span<const uint8_t> aad = {});
  std::vector<uint8_t> Seal(std::span<const uint8_t, NonceSize> nonce,
                            std::span<const uint8_t> plaintext,
                            std::span<const uint8_t> aad = {});

  // Verifies and decrypts `sealed` (ciphertext and tag) into `out`, which
  // takes sealed.size() - 16 bytes and may begin at `sealed` itself. On
  // failure ErrOpen, and `out` holds nothing usable (it is wiped).
  Result<void> Open(uint8_t* out, std::span<const uint8_t, NonceSize> nonce,
                    std::span<const uint8_t> sealed, std::span<const uint8_t> aad = {});
  Result<std::vector<uint8_t>> Open(std::span<const uint8_t, NonceSize> nonce,
                                    std::span<const uint8_t> sealed,
                                    std::span<const uint8_t> aad = {});

 private:
  struct Ctx;
  explicit Aead(std::unique_ptr<Ctx> c);
  std::unique_ptr<Ctx> c_;
};

}  // namespace kiv::crypto::chacha20poly1305

#endif  // KIV_CRYPTO_CHACHA20POLY1305_CHACHA20POLY1305_H_
