// The BLS threshold scheme over BLS12-381 (public keys in G1, signatures in
// G2, the proof-of-possession ciphersuite): its entry in the threshold-scheme
// registry and the values it makes. It parses public keys and signatures,
// signs with a key share and verifies; it has no key generation, dealer,
// aggregation or share parsing, and answers those with ErrNotSupported.
#ifndef KIV_THRESHOLD_SCHEME_BLS_BLS_H_
#define KIV_THRESHOLD_SCHEME_BLS_BLS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/bls/bls.h"
#include "crypto/threshold/threshold.h"
#include "errors/error.h"

namespace kiv::threshold::scheme::bls {

inline constexpr int KeyShareSize = 132;
inline constexpr int SignatureShareSize = 100;
inline constexpr int SignatureSize = 96;
inline constexpr int PublicKeySize = 48;

// A value made by another scheme was handed to this one.
inline constexpr Sentinel ErrWrongScheme{"value of another scheme"};

class PublicKey final : public crypto::threshold::PublicKey {
 public:
  explicit PublicKey(const crypto::bls::PublicKey& key) : key_(key) {}
  // 48-byte compressed G1 point.
  std::vector<uint8_t> Bytes() const override { return crypto::bls::PublicKeyToCompressedBytes(&key_); }
  const crypto::bls::PublicKey& key() const { return key_; }

 private:
  crypto::bls::PublicKey key_;
};

class Signature final : public crypto::threshold::Signature {
 public:
  explicit Signature(const crypto::bls::Signature& sig) : sig_(sig) {}
  // 96-byte compressed G2 point.
  std::vector<uint8_t> Bytes() const override { return crypto::bls::SignatureToBytes(&sig_); }
  const crypto::bls::Signature& sig() const { return sig_; }

 private:
  crypto::bls::Signature sig_;
};

class SignatureShare final : public crypto::threshold::SignatureShare {
 public:
  SignatureShare(int index, const crypto::bls::Signature& sig) : index_(index), sig_(sig) {}
  int Index() const override { return index_; }
  // The index as 4 bytes big-endian, then the 96-byte signature.
  std::vector<uint8_t> Bytes() const override;
  const crypto::bls::Signature& sig() const { return sig_; }

 private:
  int index_;
  crypto::bls::Signature sig_;
};

// A party's share: its index, its secret scalar and the group's key.
class KeyShare final : public crypto::threshold::KeyShare {
 public:
  KeyShare(int index, const crypto::bls::SecretKey& secret, std::shared_ptr<const PublicKey> groupKey)
      : index_(index), secret_(secret), group_(std::move(groupKey)),
        public_(std::make_shared<PublicKey>(secret.PublicKey())) {}
  int Index() const override { return index_; }
  std::shared_ptr<const crypto::threshold::PublicKey> GroupKey() const override { return group_; }
  std::shared_ptr<const crypto::threshold::PublicKey> PublicShare() const override { return public_; }
  const crypto::bls::SecretKey& secret() const { return secret_; }

 private:
  int index_;
  crypto::bls::SecretKey secret_;
  std::shared_ptr<const PublicKey> group_;
  std::shared_ptr<const PublicKey> public_;
};

// The share of party `index` (from 1) holding `secretShare`, under `groupKey`.
Result<std::shared_ptr<KeyShare>> NewKeyShare(int index, const crypto::bls::SecretKey& secretShare,
                                              std::shared_ptr<const PublicKey> groupKey);

class Scheme final : public crypto::threshold::Scheme {
 public:
  crypto::threshold::SchemeID ID() const override { return crypto::threshold::SchemeID::SchemeBLS; }
  int KeyShareSize() const override { return bls::KeyShareSize; }
  std::string Name() const override { return "BLS Threshold"; }
  Result<std::shared_ptr<crypto::threshold::Aggregator>> NewAggregator(
      std::shared_ptr<const crypto::threshold::PublicKey> groupKey) const override;
  Result<std::shared_ptr<crypto::threshold::DKG>> NewDKG(const crypto::threshold::DKGConfig& config) const override;
  // A signer over a key share of this scheme.
  Result<std::shared_ptr<crypto::threshold::Signer>> NewSigner(
      std::shared_ptr<const crypto::threshold::KeyShare> share) const override;
  Result<std::shared_ptr<crypto::threshold::TrustedDealer>> NewTrustedDealer(
      const crypto::threshold::DealerConfig& config) const override;
  // A verifier under a group key of this scheme.
  Result<std::shared_ptr<crypto::threshold::Verifier>> NewVerifier(
      std::shared_ptr<const crypto::threshold::PublicKey> groupKey) const override;
  Result<std::shared_ptr<crypto::threshold::KeyShare>> ParseKeyShare(std::span<const uint8_t> b) const override;
  // A 48-byte compressed G1 point in the group, not the identity.
  Result<std::shared_ptr<crypto::threshold::PublicKey>> ParsePublicKey(std::span<const uint8_t> b) const override;
  // A 96-byte compressed G2 point in the group, not the identity.
  Result<std::shared_ptr<crypto::threshold::Signature>> ParseSignature(std::span<const uint8_t> b) const override;
  Result<std::shared_ptr<crypto::threshold::SignatureShare>> ParseSignatureShare(
      std::span<const uint8_t> b) const override;
  int PublicKeySize() const override { return bls::PublicKeySize; }
  int SignatureShareSize() const override { return bls::SignatureShareSize; }
  int SignatureSize() const override { return bls::SignatureSize; }
};

// Registers the scheme.
void Init();

}  // namespace kiv::threshold::scheme::bls

#endif  // KIV_THRESHOLD_SCHEME_BLS_BLS_H_
