/*
 * Makes a signer around a new key pair: random bytes become the secret key, and the public key is
 * derived from it.
 */
#include "crypto/bls/signer/localsigner/localsigner.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace kiv::crypto::bls::signer::localsigner {

inline constexpr Sentinel errRandom{"localsigner: random source failed"};

Result<LocalSigner> New() {
  std::array<uint8_t, 32> ikm{};
  if (RAND_bytes(ikm.data(), static_cast<int>(ikm.size())) != 1) return Fail(errRandom);
  bls::SecretKey sk = bls::SecretKey::FromIKM(ikm);
  // The seed can rebuild the secret key, so it is wiped once used; OPENSSL_cleanse is not
  // optimised away.
  OPENSSL_cleanse(ikm.data(), ikm.size());
  // Must come before sk is moved from.
  bls::PublicKey pk = sk.PublicKey();
  return LocalSigner(std::move(sk), pk);
}

}  // namespace kiv::crypto::bls::signer::localsigner
