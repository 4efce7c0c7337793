// A locked LRU cache of recovered public keys, keyed by digest ‖ signature.
#ifndef KIV_CRYPTO_SECP256K1_RECOVER_CACHE_H_
#define KIV_CRYPTO_SECP256K1_RECOVER_CACHE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cache/lru/lru.h"
#include "crypto/secp256k1/secp256k1.h"

namespace kiv::crypto::secp256k1 {

class RecoverCacheType {
 public:
  explicit RecoverCacheType(int64_t capacity) : cache(capacity) {}

  // RecoverPublicKeyFromHash, remembering successful recoveries.
  Result<PublicKey> RecoverPublicKeyFromHash(std::span<const uint8_t> hash,
                                             std::span<const uint8_t> sig);
  size_t Len() const { return cache.Len(); }

  cache::lru::Cache<std::string, PublicKey> cache;
};

std::unique_ptr<RecoverCacheType> NewRecoverCache(int64_t capacity);

// The process-wide cache made at start-up with room for 2048 keys.
RecoverCacheType& RecoverCache();

}  // namespace kiv::crypto::secp256k1

#endif  // KIV_CRYPTO_SECP256K1_RECOVER_CACHE_H_
