// The classic kind: X25519 recipients "age1..." and identities
// "AGE-SECRET-KEY-1...", stanza type "X25519".
#ifndef KIV_AGE_X25519_H_
#define KIV_AGE_X25519_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "age/age.h"
#include "age/secret.h"
#include "crypto/x25519/x25519.h"

namespace kiv::age {

inline constexpr std::string_view x25519RecipientHRP = "age";
inline constexpr std::string_view x25519SecretKeyHRP = "AGE-SECRET-KEY-";

class X25519Recipient final : public Recipient {
 public:
  explicit X25519Recipient(const std::array<uint8_t, 32>& publicKey) : theirPublicKey(publicKey) {}
  Result<std::vector<Stanza>> Wrap(std::span<const uint8_t> fileKey) const override;
  // "age1..." in lower case.
  std::string String() const;

  const std::array<uint8_t, 32> theirPublicKey;
};

class X25519Identity final : public Identity {
 public:
  Result<SecretBytes> Unwrap(std::span<const Stanza> stanzas) const override;
  std::shared_ptr<X25519Recipient> Recipient() const;
  // The secret key's text, "AGE-SECRET-KEY-1..." in upper case.
  std::string String() const;

  const std::array<uint8_t, 32>& ourPublicKey() const { return ourPublicKey_; }

 private:
  friend Result<std::shared_ptr<X25519Identity>> newX25519IdentityFromScalar(
      std::span<const uint8_t> secretKey);
  X25519Identity(SecretBytes secretKey, crypto::x25519::PrivateKey key)
      : secretKey_(std::move(secretKey)), key_(std::move(key)), ourPublicKey_(key_.Public()) {}
  Result<SecretBytes> unwrap(const Stanza& s) const;

  SecretBytes secretKey_;
  crypto::x25519::PrivateKey key_;  // the scalar loaded once
  std::array<uint8_t, 32> ourPublicKey_{};
};

Result<std::shared_ptr<X25519Recipient>> ParseX25519Recipient(std::string_view s);
Result<std::shared_ptr<X25519Identity>> ParseX25519Identity(std::string_view s);
// "invalid X25519 secret key" unless 32 bytes.
Result<std::shared_ptr<X25519Identity>> newX25519IdentityFromScalar(std::span<const uint8_t> secretKey);
// A new random identity.
Result<std::shared_ptr<X25519Identity>> GenerateX25519Identity();

}  // namespace kiv::age

#endif  // KIV_AGE_X25519_H_
