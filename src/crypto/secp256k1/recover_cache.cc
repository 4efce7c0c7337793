/*
 * Puts a cache in front of public key recovery: the lookup key is the digest followed by the
 * signature, and a miss runs the free function of the same name.
 */
#include "crypto/secp256k1/recover_cache.h"

#include "errors/panic.h"

namespace kiv::crypto::secp256k1 {
namespace {
RecoverCacheType* g_recoverCache = nullptr;
}  // namespace

Result<PublicKey> RecoverCacheType::RecoverPublicKeyFromHash(std::span<const uint8_t> hash,
                                                             std::span<const uint8_t> sig) {
  std::string key(reinterpret_cast<const char*>(hash.data()), hash.size());
  key.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  if (auto hit = cache.Get(key)) return *hit;
  auto pub = secp256k1::RecoverPublicKeyFromHash(hash, sig);
  // Failures are not stored, so a bad signature is worked through again on each call and cannot
  // push out good entries.
  if (pub) cache.Put(key, *pub);
  return pub;
}

std::unique_ptr<RecoverCacheType> NewRecoverCache(int64_t capacity) {
  return std::make_unique<RecoverCacheType>(capacity);
}

RecoverCacheType& RecoverCache() {
  if (g_recoverCache == nullptr) kiv::Panic("secp256k1: recover cache used before start-up");
  return *g_recoverCache;
}

void InitRecoverCache() { g_recoverCache = new RecoverCacheType(2048); }  // lives until exit

}  // namespace kiv::crypto::secp256k1
