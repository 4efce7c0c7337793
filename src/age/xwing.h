// The X-Wing kind: the X-Wing KEM used directly, with a wrapping key derived
// by HKDF from its shared secret. Recipients "age1xw1...", identities
// "AGE-SECRET-KEY-XW-1..." (the 32-byte seed), stanza type "xwing".
#ifndef KIV_AGE_XWING_H_
#define KIV_AGE_XWING_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "age/age.h"
#include "crypto/mlkem768/mlkem768.h"
#include "crypto/xwing/xwing.h"

namespace kiv::age {

inline constexpr std::string_view xwingRecipientHRP = "age1xw";
inline constexpr std::string_view xwingSecretKeyHRP = "AGE-SECRET-KEY-XW-";
inline constexpr size_t xwingSeedSize = 32;
inline constexpr size_t xwingPublicKeySize = 1216;
inline constexpr size_t xwingCiphertextSize = 1120;
inline constexpr size_t xwingSharedKeySize = 32;

class XWingRecipient final : public Recipient, public RecipientWithLabels {
 public:
  Result<std::vector<Stanza>> Wrap(std::span<const uint8_t> fileKey) const override;
  Result<Wrapped> WrapWithLabels(std::span<const uint8_t> fileKey) const override;
  std::string String() const;

  const crypto::mlkem768::EncapsulationKey& pkM() const { return pkM_; }
  const std::array<uint8_t, 32>& pkX() const { return pkX_; }

 private:
  friend Result<std::shared_ptr<XWingRecipient>> newXWingRecipient(std::span<const uint8_t> b);
  friend class XWingIdentity;
  XWingRecipient() = default;
  crypto::mlkem768::EncapsulationKey pkM_{};
  std::array<uint8_t, 32> pkX_{};
};

class XWingIdentity final : public Identity {
 public:
  Result<SecretBytes> Unwrap(std::span<const Stanza> stanzas) const override;
  // The recipient of the same key pair.
  std::shared_ptr<XWingRecipient> Recipient() const;
  // The secret key's text, "AGE-SECRET-KEY-XW-1..." in upper case.
  std::string String() const;

 private:
  friend Result<std::shared_ptr<XWingIdentity>> newXWingIdentity(std::span<const uint8_t> seed);
  explicit XWingIdentity(crypto::xwing::PrivateKey k) : k_(std::move(k)) {}
  Result<SecretBytes> unwrap(const Stanza& s) const;

  crypto::xwing::PrivateKey k_;  // seed, dkM, skX and pkX
};

Result<std::shared_ptr<XWingRecipient>> ParseXWingRecipient(std::string_view s);
Result<std::shared_ptr<XWingIdentity>> ParseXWingIdentity(std::string_view s);
Result<std::shared_ptr<XWingRecipient>> newXWingRecipient(std::span<const uint8_t> b);
Result<std::shared_ptr<XWingIdentity>> newXWingIdentity(std::span<const uint8_t> seed);
Result<std::shared_ptr<XWingIdentity>> GenerateXWingIdentity();

}  // namespace kiv::age

#endif  // KIV_AGE_XWING_H_
