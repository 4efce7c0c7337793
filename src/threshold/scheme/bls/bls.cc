/*
 * Adapts BLS keys and signatures to the general threshold-scheme interface. Init registers a
 * Scheme, whose factories check that a value belongs to this scheme before wrapping it in a signer
 * or verifier. A signer turns a key share and a message into an indexed signature share, which a
 * verifier checks against that party's public share. Whole signatures are checked against the
 * group key instead. Operations the scheme lacks return a wrapped ErrNotSupported.
 */
#include "threshold/scheme/bls/bls.h"

#include <memory>
#include <string_view>

namespace kiv::threshold::scheme::bls {
namespace {

namespace th = crypto::threshold;

// What this scheme does not offer.
Error notSupported(std::string_view op) { return Errorf("bls threshold: {}: {}", op, th::ErrNotSupported); }

class signer final : public th::Signer {
 public:
  explicit signer(std::shared_ptr<const KeyShare> share) : share_(std::move(share)) {}
  int Index() const override { return share_->Index(); }
  std::shared_ptr<const th::PublicKey> PublicShare() const override { return share_->PublicShare(); }
  Result<std::shared_ptr<th::SignatureShare>> SignShare(std::span<const uint8_t> message) const override {
    // The share carries the signer's index beside the signature, so the receiver can tell which
    // public share to check it with.
    return std::make_shared<SignatureShare>(share_->Index(), share_->secret().Sign(message));
  }

 private:
  std::shared_ptr<const KeyShare> share_;
};

class verifier final : public th::Verifier {
 public:
  explicit verifier(std::shared_ptr<const PublicKey> group) : group_(std::move(group)) {}
  bool Verify(std::span<const uint8_t> message, const th::Signature& sig) const override {
    // The pointer form of dynamic_cast gives null for another scheme's signature, which therefore
    // counts as not verified instead of throwing.
    auto* s = dynamic_cast<const Signature*>(&sig);
    return s != nullptr && crypto::bls::Verify(group_->key(), s->sig(), message);
  }
  // Uses the public share passed in and not group_, because a partial signature is made with one
  // party's secret.
  bool VerifyShare(std::span<const uint8_t> message, const th::SignatureShare& share,
                   const th::PublicKey& publicShare) const override {
    auto* s = dynamic_cast<const SignatureShare*>(&share);
    auto* pk = dynamic_cast<const PublicKey*>(&publicShare);
    return s != nullptr && pk != nullptr && crypto::bls::Verify(pk->key(), s->sig(), message);
  }

 private:
  std::shared_ptr<const PublicKey> group_;
};

}  // namespace

std::vector<uint8_t> SignatureShare::Bytes() const {
  std::vector<uint8_t> out;
  out.reserve(SignatureShareSize);
  const auto index = static_cast<uint32_t>(index_);
  // Shifts of 24, 16, 8 and 0 put the highest byte first: index 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(index >> shift));
  const auto sig = crypto::bls::SignatureToBytes(&sig_);
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

Result<std::shared_ptr<KeyShare>> NewKeyShare(int index, const crypto::bls::SecretKey& secretShare,
                                              std::shared_ptr<const PublicKey> groupKey) {
  if (index < 1) return Fail(Errorf("bls threshold: key share index {} is below 1", index));
  // Refused here because the KeyShare constructor stores the pointer unchecked, and GroupKey would
  // later hand out null.
  if (!groupKey) return Fail(Error::New("bls threshold: key share without a group key"));
  return std::make_shared<KeyShare>(index, secretShare, std::move(groupKey));
}

Result<std::shared_ptr<th::Aggregator>> Scheme::NewAggregator(std::shared_ptr<const th::PublicKey>) const {
  return Fail(notSupported("NewAggregator"));
}

Result<std::shared_ptr<th::DKG>> Scheme::NewDKG(const th::DKGConfig&) const { return Fail(notSupported("NewDKG")); }

Result<std::shared_ptr<th::Signer>> Scheme::NewSigner(std::shared_ptr<const th::KeyShare> share) const {
  // A null share also casts to null, so it is reported as ErrWrongScheme too. On success the
  // signer shares ownership, keeping the key share alive as long as it needs it.
  auto own = std::dynamic_pointer_cast<const KeyShare>(share);
  if (!own) return Fail(Errorf("bls threshold: NewSigner: {}", ErrWrongScheme));
  return std::make_shared<signer>(std::move(own));
}

Result<std::shared_ptr<th::TrustedDealer>> Scheme::NewTrustedDealer(const th::DealerConfig&) const {
  return Fail(notSupported("NewTrustedDealer"));
}

Result<std::shared_ptr<th::Verifier>> Scheme::NewVerifier(std::shared_ptr<const th::PublicKey> groupKey) const {
  auto own = std::dynamic_pointer_cast<const PublicKey>(groupKey);
  if (!own) return Fail(Errorf("bls threshold: NewVerifier: {}", ErrWrongScheme));
  return std::make_shared<verifier>(std::move(own));
}

Result<std::shared_ptr<th::KeyShare>> Scheme::ParseKeyShare(std::span<const uint8_t>) const {
  return Fail(notSupported("ParseKeyShare"));
}

Result<std::shared_ptr<th::PublicKey>> Scheme::ParsePublicKey(std::span<const uint8_t> b) const {
  // Decoding happens before any object is made, so a failure returns the decoder's error with
  // context and no PublicKey.
  auto pk = crypto::bls::PublicKeyFromCompressedBytes(b);
  if (!pk) return Fail(Errorf("bls threshold: public key: {}", pk.error()));
  return std::make_shared<PublicKey>(*pk);
}

Result<std::shared_ptr<th::Signature>> Scheme::ParseSignature(std::span<const uint8_t> b) const {
  auto sig = crypto::bls::SignatureFromBytes(b);
  if (!sig) return Fail(Errorf("bls threshold: signature: {}", sig.error()));
  return std::make_shared<Signature>(*sig);
}

Result<std::shared_ptr<th::SignatureShare>> Scheme::ParseSignatureShare(std::span<const uint8_t>) const {
  return Fail(notSupported("ParseSignatureShare"));
}

// The registry receives a shared instance; Scheme has no fields, so its callers share no changing
// state through it.
void Init() { crypto::threshold::RegisterScheme(std::make_shared<Scheme>()); }

}  // namespace kiv::threshold::scheme::bls
