/*
 * Joins ML-KEM-768 and X25519 into one KEM. The two halves run separately, and Combine hashes both
 * secrets with the X25519 ciphertext and public key into the shared key. FromSeed expands one seed
 * into both private keys; public keys and ciphertexts hold the ML-KEM part first, and Decapsulate
 * splits its input at that same place. Bad lengths and low-order points come back as errors, while
 * a digest failure ends in Panic.
 */
#include "crypto/xwing/xwing.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "errors/panic.h"

namespace kiv::crypto::xwing {

namespace {

// The digest is not freed: each caller keeps it in a function-local static, so the lookup runs
// once per digest and concurrent first calls are serialized.
const EVP_MD* Fetch(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) Panic("xwing: digest unavailable in OpenSSL");
  return md;
}

}  // namespace

void Shake256(std::span<const uint8_t> in, std::span<uint8_t> out) {
  static const EVP_MD* md = Fetch("SHAKE256");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, in.data(), in.size()) != 1 ||
      EVP_DigestFinalXOF(ctx, out.data(), out.size()) != 1) {
    Panic("xwing: SHAKE256 failed");
  }
  EVP_MD_CTX_free(ctx);
}

// Both sides must hash the same bytes in the same order, or their keys differ. The input is 4 * 32
// + 6 = 134 bytes; the ML-KEM ciphertext is not part of it.
SharedKey Combine(std::span<const uint8_t, 32> ssM, std::span<const uint8_t, 32> ssX,
                  std::span<const uint8_t, 32> ctX, std::span<const uint8_t, 32> pkX) {
  static const EVP_MD* md = Fetch("SHA3-256");
  SharedKey out;
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, ssM.data(), ssM.size()) != 1 ||
      EVP_DigestUpdate(ctx, ssX.data(), ssX.size()) != 1 ||
      EVP_DigestUpdate(ctx, ctX.data(), ctX.size()) != 1 ||
      EVP_DigestUpdate(ctx, pkX.data(), pkX.size()) != 1 ||
      EVP_DigestUpdate(ctx, Label.data(), Label.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != SharedKeySize) {
    Panic("xwing: SHA3-256 failed");
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// Leaves skX_ zero and x_ null. FromSeed has to set both before it hands the object out, since
// PublicKeyX and ECDHX dereference x_.
PrivateKey::PrivateKey(std::span<const uint8_t, SeedSize> seed,
                       const mlkem768::DecapsulationKey& dkM)
    : dkM_(dkM) {
  std::copy(seed.begin(), seed.end(), seed_.begin());
}

PrivateKey PrivateKey::FromSeed(std::span<const uint8_t, SeedSize> seed) {
  std::array<uint8_t, 96> expanded;
  Shake256(seed, expanded);
  PrivateKey k(seed, mlkem768::DecapsulationKey::FromSeed(
                         std::span<const uint8_t, mlkem768::SeedSize>(expanded.data(), 64)));
  // Bytes 0 to 63 went to ML-KEM above; bytes 64 to 95 are the 32-byte scalar.
  std::copy(expanded.begin() + 64, expanded.end(), k.skX_.begin());
  // The buffer holds the material of both private keys. A plain memset could be optimized away
  // here, as nothing reads the buffer afterwards.
  OPENSSL_cleanse(expanded.data(), expanded.size());
  auto x = x25519::PrivateKey::New(k.skX_);
  // New refuses only a wrong length, and skX_ is always 32 bytes, so this is not an input error.
  if (!x) Panic("xwing: X25519 key generation failed");
  k.x_ = std::make_shared<const x25519::PrivateKey>(std::move(*x));
  return k;
}

// A copy duplicates the seed and scalar, and each object wipes its own, but the loaded X25519 key
// is shared through x_. Declaring these members suppresses the implicit moves, so std::move copies
// as well.
PrivateKey::PrivateKey(const PrivateKey&) = default;
PrivateKey& PrivateKey::operator=(const PrivateKey&) = default;
PrivateKey::~PrivateKey() {
  OPENSSL_cleanse(seed_.data(), seed_.size());
  OPENSSL_cleanse(skX_.data(), skX_.size());
}

PublicKey PrivateKey::Public() const {
  PublicKey pk;
  const auto& ek = dkM_.Encapsulation();
  std::copy(ek.begin(), ek.end(), pk.begin());
  // PublicKeyX returns a reference, so both calls give iterators into the same array.
  std::copy(PublicKeyX().begin(), PublicKeyX().end(), pk.begin() + mlkem768::EncapsulationKeySize);
  return pk;
}

Result<SharedKey> PrivateKey::Decapsulate(std::span<const uint8_t> ct) const {
  if (ct.size() != CiphertextSize) return Fail(ErrCiphertextLength);
  auto ctM = ct.first(mlkem768::CiphertextSize);
  // The length check above keeps this in range: the X25519 share is the last 32 bytes, from 1120 -
  // 32 = 1088 on.
  std::span<const uint8_t, 32> ctX(ct.data() + mlkem768::CiphertextSize, 32);
  // Under the ML-KEM standard, an altered ciphertext of the right length gives a different secret
  // and no error, so the mismatch shows only when the shared key is used.
  auto ssM = dkM_.Decapsulate(ctM);
  if (!ssM) return Fail(ssM.error());
  auto ssX = x_->ECDH(ctX);
  if (!ssX) {
    // ssM is already a live secret on this path, so it is wiped before the early return.
    OPENSSL_cleanse(ssM->data(), ssM->size());
    return Fail(ssX.error());
  }
  SharedKey ss = Combine(*ssM, *ssX, ctX, PublicKeyX());
  OPENSSL_cleanse(ssM->data(), ssM->size());
  OPENSSL_cleanse(ssX->data(), ssX->size());
  return ss;
}

Result<void> CheckPublicKey(std::span<const uint8_t> pk) {
  if (pk.size() != PublicKeySize) return Fail(ErrPublicKeyLength);
  // The X25519 part is not examined; a low-order one is refused later, by the ECDH in
  // EncapsulateDerand.
  return mlkem768::CheckEncapsulationKey(pk.first(mlkem768::EncapsulationKeySize));
}

Result<Encapsulation> EncapsulateDerand(std::span<const uint8_t> pk,
                                        std::span<const uint8_t, EncapsulationSeedSize> eseed) {
  if (pk.size() != PublicKeySize) return Fail(ErrPublicKeyLength);
  std::span<const uint8_t, 32> pkX(pk.data() + mlkem768::EncapsulationKeySize, 32);
  std::span<const uint8_t, 32> ekX(eseed.data() + 32, 32);
  auto m = mlkem768::EncapsulateDerand(pk.first(mlkem768::EncapsulationKeySize),
                                       std::span<const uint8_t, 32>(eseed.data(), 32));
  if (!m) return Fail(m.error());
  auto ek = x25519::PrivateKey::New(ekX);
  if (!ek) return Fail(ek.error());
  // The ephemeral public key travels as the X25519 half of the ciphertext. The receiver's ECDH on
  // it with skX_ yields the same ssX as ek with pkX here.
  const x25519::Point ctX = ek->Public();
  auto ssX = ek->ECDH(pkX);
  if (!ssX) {
    OPENSSL_cleanse(m->ss.data(), m->ss.size());
    return Fail(ssX.error());
  }
  Encapsulation e;
  std::copy(m->ct.begin(), m->ct.end(), e.ct.begin());
  std::copy(ctX.begin(), ctX.end(), e.ct.begin() + mlkem768::CiphertextSize);
  e.ss = Combine(m->ss, *ssX, ctX, pkX);
  OPENSSL_cleanse(m->ss.data(), m->ss.size());
  OPENSSL_cleanse(ssX->data(), ssX->size());
  return e;
}

Result<Encapsulation> Encapsulate(std::span<const uint8_t> pk) {
  std::array<uint8_t, EncapsulationSeedSize> eseed;
  if (RAND_bytes(eseed.data(), static_cast<int>(eseed.size())) != 1) return Fail(ErrRandom);
  // Held in a variable so that the seed is wiped on failure as well as on success.
  auto e = EncapsulateDerand(pk, eseed);
  OPENSSL_cleanse(eseed.data(), eseed.size());
  return e;
}

}  // namespace kiv::crypto::xwing
