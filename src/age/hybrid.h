// The hybrid kind: ML-KEM-768 with X25519 through HPKE (base mode, the KEM
// MLKEM768-X25519, HKDF-SHA256, ChaCha20Poly1305). Recipients "age1pq1...",
// identities "AGE-SECRET-KEY-PQ-1..." (the 32-byte seed), stanza type
// "mlkem768x25519".
#ifndef KIV_AGE_HYBRID_H_
#define KIV_AGE_HYBRID_H_

#include <memory>
#include <string>
#include <string_view>

#include "age/age.h"
#include "crypto/xwing/xwing.h"

namespace kiv::age {

inline constexpr std::string_view hybridRecipientHRP = "age1pq";
inline constexpr std::string_view hybridSecretKeyHRP = "AGE-SECRET-KEY-PQ-";

class HybridRecipient final : public Recipient, public RecipientWithLabels {
 public:
  Result<std::vector<Stanza>> Wrap(std::span<const uint8_t> fileKey) const override;
  Result<Wrapped> WrapWithLabels(std::span<const uint8_t> fileKey) const override;
  std::string String() const;

  const crypto::xwing::PublicKey& pk() const { return pk_; }

 private:
  friend Result<std::shared_ptr<HybridRecipient>> newHybridRecipient(std::span<const uint8_t> b);
  HybridRecipient() = default;
  crypto::xwing::PublicKey pk_{};
};

class HybridIdentity final : public Identity {
 public:
  Result<SecretBytes> Unwrap(std::span<const Stanza> stanzas) const override;
  std::shared_ptr<HybridRecipient> Recipient() const;
  // The secret key's text, "AGE-SECRET-KEY-PQ-1..." in upper case.
  std::string String() const;

 private:
  friend Result<std::shared_ptr<HybridIdentity>> newHybridIdentity(std::span<const uint8_t> b);
  explicit HybridIdentity(crypto::xwing::PrivateKey k) : k_(std::move(k)) {}
  Result<SecretBytes> unwrap(const Stanza& s) const;

  crypto::xwing::PrivateKey k_;
};

Result<std::shared_ptr<HybridRecipient>> ParseHybridRecipient(std::string_view s);
Result<std::shared_ptr<HybridIdentity>> ParseHybridIdentity(std::string_view s);
// "invalid MLKEM768-X25519 public key" unless 1,216 bytes with a valid
// ML-KEM-768 key.
Result<std::shared_ptr<HybridRecipient>> newHybridRecipient(std::span<const uint8_t> b);
// "invalid MLKEM768-X25519 secret key" unless a 32-byte seed.
Result<std::shared_ptr<HybridIdentity>> newHybridIdentity(std::span<const uint8_t> b);
Result<std::shared_ptr<HybridIdentity>> GenerateHybridIdentity();

}  // namespace kiv::age

#endif  // KIV_AGE_HYBRID_H_
