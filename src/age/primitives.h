// What the recipient kinds share: the one-message AEAD, the stanza loop of
// Unwrap, the random source and the derivation labels.
#ifndef KIV_AGE_PRIMITIVES_H_
#define KIV_AGE_PRIMITIVES_H_

#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "age/age.h"
#include "age/secret.h"
#include "errors/error.h"

namespace kiv::age {

// "age-encryption.org/v1", the version line without its LF, and the domain
// without "/v1".
inline constexpr std::string_view versionLabel = "age-encryption.org/v1";
inline constexpr std::string_view domainLabel = "age-encryption.org";

inline std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ChaCha20-Poly1305 under `key` with the all-zero nonce; each key seals one
// message only.
Result<std::vector<uint8_t>> aeadEncrypt(std::span<const uint8_t> key,
                                         std::span<const uint8_t> plaintext);
// errIncorrectCiphertextSize unless the ciphertext is `size` + 16 bytes; then
// the cipher's error when it does not open.
Result<SecretBytes> aeadDecrypt(std::span<const uint8_t> key, size_t size,
                                std::span<const uint8_t> ciphertext);

using unwrapOne = std::function<Result<SecretBytes>(const Stanza&)>;
// The first stanza that `unwrap` opens; ErrIncorrectIdentity moves on, any
// other error is returned at once; ErrIncorrectIdentity when none matches.
Result<SecretBytes> multiUnwrap(const unwrapOne& unwrap, std::span<const Stanza> stanzas);

// Bytes from the cryptographic random source.
Result<void> randomBytes(std::span<uint8_t> out);

// 32 bytes of HKDF-SHA-256.
SecretBytes hkdf32(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                   std::string_view info);

}  // namespace kiv::age

#endif  // KIV_AGE_PRIMITIVES_H_
