/*
 * Verifies ML-DSA signatures by handing them to PQClean's C code for one of three parameter sets.
 * PublicKeyFromBytes checks mode and length and returns a view of the caller's bytes;
 * VerifySignatureCtx compares key and signature lengths with the size tables before it picks the C
 * function. Nothing is copied, so the key bytes must stay alive and unchanged for as long as the
 * key is used.
 */
#include "crypto/mldsa/mldsa.h"

extern "C" {
#include "crypto_sign/ml-dsa-44/clean/api.h"
#include "crypto_sign/ml-dsa-65/clean/api.h"
#include "crypto_sign/ml-dsa-87/clean/api.h"
}

namespace kiv::crypto::mldsa {

// The header states the sizes as plain numbers. These checks stop the build if one differs from
// PQClean, whose functions take the key as a bare pointer without a length.
static_assert(MLDSA44PublicKeySize == PQCLEAN_MLDSA44_CLEAN_CRYPTO_PUBLICKEYBYTES);
static_assert(MLDSA65PublicKeySize == PQCLEAN_MLDSA65_CLEAN_CRYPTO_PUBLICKEYBYTES);
static_assert(MLDSA87PublicKeySize == PQCLEAN_MLDSA87_CLEAN_CRYPTO_PUBLICKEYBYTES);
static_assert(MLDSA44PrivateKeySize == PQCLEAN_MLDSA44_CLEAN_CRYPTO_SECRETKEYBYTES);
static_assert(MLDSA65PrivateKeySize == PQCLEAN_MLDSA65_CLEAN_CRYPTO_SECRETKEYBYTES);
static_assert(MLDSA87PrivateKeySize == PQCLEAN_MLDSA87_CLEAN_CRYPTO_SECRETKEYBYTES);
static_assert(MLDSA44SignatureSize == PQCLEAN_MLDSA44_CLEAN_CRYPTO_BYTES);
static_assert(MLDSA65SignatureSize == PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES);
static_assert(MLDSA87SignatureSize == PQCLEAN_MLDSA87_CLEAN_CRYPTO_BYTES);

size_t PublicKeySize(Mode mode) {
  switch (mode) {
    case MLDSA44: return MLDSA44PublicKeySize;
    case MLDSA65: return MLDSA65PublicKeySize;
    case MLDSA87: return MLDSA87PublicKeySize;
  }
  // Reached for a value outside the enum, such as Mode(3); PublicKeyFromBytes takes 0 to mean an
  // unknown mode.
  return 0;
}

size_t SignatureSize(Mode mode) {
  switch (mode) {
    case MLDSA44: return MLDSA44SignatureSize;
    case MLDSA65: return MLDSA65SignatureSize;
    case MLDSA87: return MLDSA87SignatureSize;
  }
  return 0;
}

Result<PublicKey> PublicKeyFromBytes(std::span<const uint8_t> b, Mode mode) {
  size_t want = PublicKeySize(mode);
  if (want == 0) return Fail(ErrInvalidMode);
  if (b.size() != want) return Fail(ErrInvalidKeySize);
  // Every byte string of the right length encodes a key (rho and packed t1).
  return PublicKey(mode, b);
}

bool PublicKey::VerifySignatureCtx(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                   std::span<const uint8_t> context) const {
  // The C call gets no key length, so this comparison is what keeps it inside the key's bytes.
  if (publicKey_.size() != PublicKeySize(mode_) || signature.size() != SignatureSize(mode_)) return false;
  // FIPS 204 encodes the context length in a single byte, hence the limit.
  if (context.size() > 255) return false;
  // The C code reads no bytes of empty inputs, but wants valid pointers.
  static const uint8_t kNone = 0;
  const uint8_t* m = message.empty() ? &kNone : message.data();
  const uint8_t* c = context.empty() ? &kNone : context.data();
  // Keeps its failing value if no case matches; PQClean reports a valid signature as 0.
  int rc = -1;
  switch (mode_) {
    case MLDSA44:
      rc = PQCLEAN_MLDSA44_CLEAN_crypto_sign_verify_ctx(signature.data(), signature.size(), m, message.size(), c,
                                                        context.size(), publicKey_.data());
      break;
    case MLDSA65:
      rc = PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(signature.data(), signature.size(), m, message.size(), c,
                                                        context.size(), publicKey_.data());
      break;
    case MLDSA87:
      rc = PQCLEAN_MLDSA87_CLEAN_crypto_sign_verify_ctx(signature.data(), signature.size(), m, message.size(), c,
                                                        context.size(), publicKey_.data());
      break;
  }
  return rc == 0;
}

}  // namespace kiv::crypto::mldsa
