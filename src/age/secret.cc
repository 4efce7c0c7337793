/*
 * Zeroes secret bytes before their buffer is released or replaced, using OPENSSL_cleanse because a
 * plain memset of dying memory may be optimised away.
 */
#include "age/secret.h"

#include <openssl/crypto.h>

namespace kiv::age {

void wipe(std::span<uint8_t> b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

void SecretBytes::Wipe() {
  if (!b_.empty()) OPENSSL_cleanse(b_.data(), b_.size());
}

// Wipes first, since assigning the vector may free the old buffer; self-assignment would otherwise
// erase the value.
SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
  if (this != &o) {
    Wipe();
    b_ = o.b_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    Wipe();
    b_ = std::move(o.b_);
    o.b_.clear();
  }
  return *this;
}

}  // namespace kiv::age
