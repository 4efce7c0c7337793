#include "crypto/x25519/x25519.h"

#include <memory>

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

}  // namespace

Result<Point> ScalarBaseMult(std::span<const uint8_t> scalar) {
  if (scalar.size() != ScalarSize) return Fail(ErrBadLength);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  Point out;
  size_t len = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != PointSize) {
    Panic("x25519: OpenSSL cannot derive a public key");
  }
  return out;
}

Result<Point> X25519(std::span<const uint8_t> scalar, std::span<const uint8_t> point) {
  if (scalar.size() != ScalarSize || point.size() != PointSize) return Fail(ErrBadLength);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), point.size()));
  if (!key || !peer) Panic("x25519: OpenSSL cannot load a key");
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) Panic("x25519: OpenSSL cannot derive");
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) return Fail(ErrLowOrder);
  Point out;
  size_t len = out.size();
  // OpenSSL refuses the all-zero result of a small-order point.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != PointSize) {
    return Fail(ErrLowOrder);
  }
  static constexpr Point kZero{};
  if (CRYPTO_memcmp(out.data(), kZero.data(), PointSize) == 0) return Fail(ErrLowOrder);
  return out;
}

}  // namespace kiv::crypto::x25519
