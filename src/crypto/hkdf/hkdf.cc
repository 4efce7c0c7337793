/*
 * Derives keys from input secrets with HMAC-SHA-256. Key runs Extract to get a 32-byte key, then
 * Expand to stretch it to the size of the caller's buffer. Intermediate keys and blocks are wiped
 * once they are used.
 */
#include "crypto/hkdf/hkdf.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "errors/panic.h"

namespace kiv::crypto::hkdf {

std::array<uint8_t, HashSize> HMAC(std::span<const uint8_t> key, std::span<const uint8_t> msg) {
  std::array<uint8_t, HashSize> out;
  unsigned int len = 0;
  // OpenSSL refuses a null key pointer even for an empty key.
  static const uint8_t kEmpty = 0;
  const uint8_t* k = key.empty() ? &kEmpty : key.data();
  if (::HMAC(EVP_sha256(), k, static_cast<int>(key.size()), msg.data(), msg.size(), out.data(),
             &len) == nullptr ||
      len != HashSize) {
    Panic("hkdf: HMAC-SHA-256 unavailable");
  }
  return out;
}

std::array<uint8_t, HashSize> Extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  // An HMAC key shorter than the block is padded with zeros, so the empty
  // salt and HashSize zero bytes give the same key.
  return HMAC(salt, ikm);
}

Result<void> Expand(std::span<const uint8_t> prk, std::span<const uint8_t> info,
                    std::span<uint8_t> out) {
  // Checked before anything is written, so `out` is untouched on this error.
  if (out.size() > MaxOutput) return Fail(ErrTooLong);
  std::vector<uint8_t> msg;
  // The largest message fits here, so the vector does not reallocate and leave a copy of an output
  // block in freed memory.
  msg.reserve(HashSize + info.size() + 1);
  std::array<uint8_t, HashSize> t{};
  size_t done = 0;
  // The limit keeps the one-byte counter valid: the last possible block is 255, and the loop ends
  // before the wrapped value is used. An empty `out` runs no round.
  for (uint8_t i = 1; done < out.size(); ++i) {
    msg.clear();
    // The first block has no predecessor; later ones chain on the block before.
    if (i > 1) msg.insert(msg.end(), t.begin(), t.end());
    msg.insert(msg.end(), info.begin(), info.end());
    msg.push_back(i);
    t = HMAC(prk, msg);
    // The last block may be cut: 42 bytes take 32 from the first block and 10 from the second.
    const size_t n = std::min(HashSize, out.size() - done);
    std::copy_n(t.begin(), n, out.begin() + static_cast<ptrdiff_t>(done));
    done += n;
  }
  OPENSSL_cleanse(t.data(), t.size());
  OPENSSL_cleanse(msg.data(), msg.size());
  return {};
}

Result<void> Key(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                 std::span<const uint8_t> info, std::span<uint8_t> out) {
  auto prk = Extract(salt, ikm);
  // The result is held so that prk is wiped on failure too.
  auto r = Expand(prk, info, out);
  OPENSSL_cleanse(prk.data(), prk.size());
  return r;
}

}  // namespace kiv::crypto::hkdf
