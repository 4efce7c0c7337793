/*
 * Wraps OpenSSL's one-shot digests in fixed-size arrays and vectors. SHA-256 results start in
 * ComputeHash256Array, which the address and checksum helpers build on, while RIPEMD-160 goes
 * through Digest. Wrong input lengths come back as errors, but a digest that cannot run stops the
 * process.
 */
#include "crypto/hash/hashing.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "errors/panic.h"

namespace kiv::crypto::hash {

namespace {

// Writes the digest of md to `out`, which must have room for its full size, as no length is passed
// in.
void Digest(const EVP_MD* md, std::span<const uint8_t> b, uint8_t* out) {
  unsigned int len = 0;
  if (EVP_Digest(b.data(), b.size(), out, &len, md, nullptr) != 1) {
    Panic("crypto/hash: digest unavailable");
  }
}

}  // namespace

Hash256 ComputeHash256Array(std::span<const uint8_t> b) {
  Hash256 out;
  SHA256(b.data(), b.size(), out.data());
  return out;
}

std::vector<uint8_t> ComputeHash256(std::span<const uint8_t> b) {
  Hash256 h = ComputeHash256Array(b);
  return {h.begin(), h.end()};
}

std::vector<uint8_t> ComputeHash160(std::span<const uint8_t> b) {
  std::vector<uint8_t> out(AddrLen);
  Digest(EVP_ripemd160(), b, out.data());
  return out;
}

std::vector<uint8_t> PubkeyBytesToAddress(std::span<const uint8_t> b) {
  Hash256 sha = ComputeHash256Array(b);
  return ComputeHash160(sha);
}

std::vector<uint8_t> Checksum(std::span<const uint8_t> b, size_t n) {
  // Without this bound a larger n would put the start iterator before the array. With n = 4 bytes
  // 28 to 31 are returned, with n = 40 all 32.
  n = std::min(n, HashLen);
  Hash256 h = ComputeHash256Array(b);
  return {h.end() - static_cast<ptrdiff_t>(n), h.end()};
}

Result<Hash256> ToHash256(std::span<const uint8_t> b) {
  if (b.size() != HashLen) {
    return Fail(Errorf("{}: expected 32 bytes but got {}", ErrInvalidHashLen, b.size()));
  }
  Hash256 out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

Result<Hash160> ToHash160(std::span<const uint8_t> b) {
  if (b.size() != AddrLen) {
    return Fail(Errorf("{}: expected 20 bytes but got {}", ErrInvalidHashLen, b.size()));
  }
  Hash160 out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

}  // namespace kiv::crypto::hash
