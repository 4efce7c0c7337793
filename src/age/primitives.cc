/*
 * Supplies the steps that the recipient kinds share when wrapping and unwrapping a file key.
 * Wrapping draws an ephemeral secret with randomBytes, turns the agreed secret into a key with
 * hkdf32 and seals with aeadEncrypt. Unwrapping repeats the derivation and calls aeadDecrypt from
 * the callback that multiUnwrap runs per stanza. Failures come back as Result values, except in
 * hkdf32, which panics.
 */
#include "age/primitives.h"

#include <openssl/rand.h>

#include "crypto/chacha20poly1305/chacha20poly1305.h"
#include "crypto/hkdf/hkdf.h"
#include "errors/panic.h"

namespace kiv::age {

namespace aead = crypto::chacha20poly1305;

namespace {
// Being constant, this nonce demands a fresh key per message: two messages under one key would
// share a nonce.
constexpr std::array<uint8_t, aead::NonceSize> kZeroNonce{};
}  // namespace

Result<std::vector<uint8_t>> aeadEncrypt(std::span<const uint8_t> key,
                                         std::span<const uint8_t> plaintext) {
  auto a = aead::Aead::New(key);
  if (!a) return Fail(a.error());
  return a->Seal(kZeroNonce, plaintext);
}

// The length test comes first, so `out` is exactly as long as the opened text: size 16 needs 32
// bytes of ciphertext.
Result<SecretBytes> aeadDecrypt(std::span<const uint8_t> key, size_t size,
                                std::span<const uint8_t> ciphertext) {
  if (ciphertext.size() != size + aead::Overhead) return Fail(errIncorrectCiphertextSize);
  auto a = aead::Aead::New(key);
  if (!a) return Fail(a.error());
  SecretBytes out(size);
  if (auto r = a->Open(out.data(), kZeroNonce, ciphertext); !r) return Fail(r.error());
  return out;
}

Result<SecretBytes> multiUnwrap(const unwrapOne& unwrap, std::span<const Stanza> stanzas) {
  for (const Stanza& s : stanzas) {
    auto k = unwrap(s);
    if (k) return k;
    if (!Is(k.error(), ErrIncorrectIdentity)) return Fail(k.error());
  }
  // An empty stanza list ends here too.
  return Fail(ErrIncorrectIdentity);
}

Result<void> randomBytes(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Fail(Error::New("crypto/rand: failed to read random data"));
  }
  return {};
}

SecretBytes hkdf32(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                   std::string_view info) {
  SecretBytes out(32);
  if (auto r = crypto::hkdf::Key(ikm, salt, bytesOf(info), out.span()); !r) {
    Panic("age: internal error: failed to read from HKDF: " + std::string(r.error().message()));
  }
  return out;
}

}  // namespace kiv::age
