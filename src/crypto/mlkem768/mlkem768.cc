/*
 * Puts length checks, key validation and wiping of secrets around PQClean's ML-KEM-768. FromSeed
 * derives both keys from one seed; Encapsulate draws 32 random bytes for EncapsulateDerand, which
 * validates the key before the C code sees it; Decapsulate recovers the shared key from the
 * ciphertext.
 */
#include "crypto/mlkem768/mlkem768.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

extern "C" {
#include "crypto_kem/ml-kem-768/clean/api.h"
// Declared by PQClean's kem.h, which api.h leaves out.
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins);
int PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,
                                                 const uint8_t* coins);
}

namespace kiv::crypto::mlkem768 {

// The C functions write through bare pointers into arrays of these sizes, so a mismatch would
// overrun them.
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_PUBLICKEYBYTES == EncapsulationKeySize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_SECRETKEYBYTES == DecapsulationKeySize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_CIPHERTEXTBYTES == CiphertextSize);
static_assert(PQCLEAN_MLKEM768_CLEAN_CRYPTO_BYTES == SharedKeySize);

DecapsulationKey DecapsulationKey::FromSeed(std::span<const uint8_t, SeedSize> seed) {
  DecapsulationKey k;
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_keypair_derand(k.ek_.data(), k.dk_.data(), seed.data());
  return k;
}

DecapsulationKey::DecapsulationKey(const DecapsulationKey&) = default;
DecapsulationKey& DecapsulationKey::operator=(const DecapsulationKey&) = default;
// Each copy owns its own dk_ and wipes it here. A plain memset just before the object dies could
// be optimised away.
DecapsulationKey::~DecapsulationKey() { OPENSSL_cleanse(dk_.data(), dk_.size()); }

Result<SharedKey> DecapsulationKey::Decapsulate(std::span<const uint8_t> ct) const {
  if (ct.size() != CiphertextSize) return Fail(ErrInvalidCiphertext);
  SharedKey ss;
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_dec(ss.data(), ct.data(), dk_.data());
  return ss;
}

Result<void> CheckEncapsulationKey(std::span<const uint8_t> ek) {
  if (ek.size() != EncapsulationKeySize) return Fail(ErrInvalidKeyLength);
  // 3 × 256 coefficients of 12 bits, two in every three bytes; the last 32
  // bytes are the seed of the matrix.
  constexpr uint16_t q = 3329;
  // 384 × 3 is 1152, so the last triple starts at 1149 and bytes 1152 to 1183 are left out.
  for (size_t i = 0; i + 3 <= 384 * 3; i += 3) {
    // The middle byte is shared: its low nibble tops a, its high nibble is the bottom of b. Bytes
    // 0x01 0x0D give a = 0xD01 = 3329, which equals q and is refused.
    const uint16_t a = static_cast<uint16_t>(ek[i] | ((ek[i + 1] & 0x0F) << 8));
    const uint16_t b = static_cast<uint16_t>((ek[i + 1] >> 4) | (ek[i + 2] << 4));
    if (a >= q || b >= q) return Fail(ErrInvalidKey);
  }
  return {};
}

Result<Encapsulation> EncapsulateDerand(std::span<const uint8_t> ek, std::span<const uint8_t, 32> m) {
  if (auto r = CheckEncapsulationKey(ek); !r) return Fail(r.error());
  Encapsulation e;
  PQCLEAN_MLKEM768_CLEAN_crypto_kem_enc_derand(e.ct.data(), e.ss.data(), ek.data(), m.data());
  return e;
}

Result<Encapsulation> Encapsulate(std::span<const uint8_t> ek) {
  std::array<uint8_t, 32> m;
  if (RAND_bytes(m.data(), static_cast<int>(m.size())) != 1) return Fail(ErrRandom);
  auto e = EncapsulateDerand(ek, m);
  // Together with the public key, m determines the shared key. Holding the result in e lets the
  // wipe run on failure too.
  OPENSSL_cleanse(m.data(), m.size());
  return e;
}

}  // namespace kiv::crypto::mlkem768
