// A BLS signer whose key lives in this process's memory only.
#ifndef KIV_CRYPTO_BLS_SIGNER_LOCALSIGNER_LOCALSIGNER_H_
#define KIV_CRYPTO_BLS_SIGNER_LOCALSIGNER_LOCALSIGNER_H_

#include "crypto/bls/bls.h"
#include "errors/error.h"

namespace kiv::crypto::bls::signer::localsigner {

class LocalSigner {
 public:
  LocalSigner(bls::SecretKey sk, bls::PublicKey pk) : sk_(std::move(sk)), pk_(pk) {}
  const bls::PublicKey& PublicKey() const { return pk_; }

 private:
  bls::SecretKey sk_;
  bls::PublicKey pk_;
};

// A fresh key pair from 32 bytes of the cryptographic random source. Fails
// only when the random source does.
Result<LocalSigner> New();

}  // namespace kiv::crypto::bls::signer::localsigner

#endif  // KIV_CRYPTO_BLS_SIGNER_LOCALSIGNER_LOCALSIGNER_H_
