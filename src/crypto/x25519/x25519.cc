/*
 * Computes X25519 public keys and shared secrets with OpenSSL's EVP keys. The free functions load
 * the scalar for one call, while PrivateKey keeps the loaded key and its public point; both ways
 * go through PublicOf and Derive, so they agree. Wrong lengths and low-order points come back as
 * errors, whereas a key that OpenSSL cannot load ends in Panic.
 */
#include "crypto/x25519/x25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "errors/panic.h"

namespace kiv::crypto::x25519 {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Callers check for ScalarSize first, since a scalar of another length would end in the Panic
// here.
Pkey LoadPrivate(std::span<const uint8_t> scalar) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  if (!key) Panic("x25519: OpenSSL cannot load a key");
  return key;
}

Point PublicOf(EVP_PKEY* key) {
  Point out;
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1 || len != PointSize) {
    Panic("x25519: OpenSSL cannot derive a public key");
  }
  return out;
}

Result<Point> Derive(EVP_PKEY* key, std::span<const uint8_t> point) {
  // PrivateKey::ECDH passes its point on unchecked, so without this test a short point would reach
  // the Panic below instead of returning an error.
  if (point.size() != PointSize) return Fail(ErrBadLength);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), point.size()));
  if (!peer) Panic("x25519: OpenSSL cannot load a key");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) Panic("x25519: OpenSSL cannot derive");
  // The 0 turns off OpenSSL's own validation of the peer key; a small-order point is caught by its
  // all-zero product further down.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) return Fail(ErrLowOrder);
  Point out;
  size_t len = out.size();
  // OpenSSL refuses the all-zero result of a small-order point; the check
  // below keeps that so whatever the provider.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != PointSize) {
    return Fail(ErrLowOrder);
  }
  static constexpr Point kZero{};
  // Compared in constant time, because out is a shared secret.
  if (CRYPTO_memcmp(out.data(), kZero.data(), PointSize) == 0) return Fail(ErrLowOrder);
  return out;
}

}  // namespace

Result<Point> ScalarBaseMult(std::span<const uint8_t> scalar) {
  if (scalar.size() != ScalarSize) return Fail(ErrBadLength);
  return PublicOf(LoadPrivate(scalar).get());
}

Result<Point> X25519(std::span<const uint8_t> scalar, std::span<const uint8_t> point) {
  if (scalar.size() != ScalarSize || point.size() != PointSize) return Fail(ErrBadLength);
  // The temporary key lives until the end of the full expression, so the raw pointer stays valid
  // throughout Derive.
  return Derive(LoadPrivate(scalar).get(), point);
}

struct PrivateKey::Key {
  Pkey pkey;
};

PrivateKey::PrivateKey(std::unique_ptr<Key> k, const Point& pub) : k_(std::move(k)), public_(pub) {}
// Defaulted here and not in the header, because unique_ptr can destroy a Key only where that type
// is complete.
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

Result<PrivateKey> PrivateKey::New(std::span<const uint8_t> scalar) {
  if (scalar.size() != ScalarSize) return Fail(ErrBadLength);
  auto k = std::make_unique<Key>(Key{LoadPrivate(scalar)});
  const Point pub = PublicOf(k->pkey.get());
  return PrivateKey(std::move(k), pub);
}

// A moved-from PrivateKey has a null k_, so this must not be called on one.
Result<Point> PrivateKey::ECDH(std::span<const uint8_t> point) const {
  return Derive(k_->pkey.get(), point);
}

}  // namespace kiv::crypto::x25519
