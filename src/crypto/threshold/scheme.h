// A threshold-signature scheme and the values it makes and parses: keys,
// shares, signatures, signers, verifiers, aggregators and key generation.
#ifndef KIV_CRYPTO_THRESHOLD_SCHEME_H_
#define KIV_CRYPTO_THRESHOLD_SCHEME_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/error.h"

namespace kiv::crypto::threshold {

enum class SchemeID : uint8_t {
  SchemeUnknown = 0,
  SchemeFROST = 1,
  SchemeCMP = 2,
  SchemeBLS = 3,
  SchemeSaffle = 4,
};

// "FROST", "CMP", "BLS", "Saffle"; "Unknown" for anything else.
std::string String(SchemeID id);

enum SessionState : int {
  SessionStateNew = 0,
  SessionStateNonceGeneration = 1,
  SessionStateSigning = 2,
  SessionStateAggregating = 3,
  SessionStateComplete = 4,
  SessionStateFailed = 5,
};

struct DealerConfig {
  int Threshold = 0;
  int TotalParties = 0;
  std::function<bool(std::span<uint8_t>)> Rand;  // fills the span; false on failure
};

// One party's settings for a distributed key generation; parties are
// numbered from 1.
struct DKGConfig {
  int Threshold = 0;
  int TotalParties = 0;
  int PartyIndex = 0;
  std::function<bool(std::span<uint8_t>)> Rand;  // fills the span; false on failure
};

// An operation a scheme does not offer.
inline constexpr Sentinel ErrNotSupported{"not supported by this scheme"};

// A group's public key, or one party's public share of it.
class PublicKey {
 public:
  virtual ~PublicKey() = default;
  // The scheme's wire form, PublicKeySize bytes.
  virtual std::vector<uint8_t> Bytes() const = 0;
};

// A signature under a group key.
class Signature {
 public:
  virtual ~Signature() = default;
  virtual std::vector<uint8_t> Bytes() const = 0;
};

// One party's part of a signature.
class SignatureShare {
 public:
  virtual ~SignatureShare() = default;
  virtual int Index() const = 0;
  virtual std::vector<uint8_t> Bytes() const = 0;
};

// One party's share of a group key. It holds secret material and has no
// text form.
class KeyShare {
 public:
  virtual ~KeyShare() = default;
  virtual int Index() const = 0;
  virtual std::shared_ptr<const PublicKey> GroupKey() const = 0;
  virtual std::shared_ptr<const PublicKey> PublicShare() const = 0;
};

// Signs with one key share.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual int Index() const = 0;
  virtual std::shared_ptr<const PublicKey> PublicShare() const = 0;
  virtual Result<std::shared_ptr<SignatureShare>> SignShare(std::span<const uint8_t> message) const = 0;
};

// Checks signatures under a group key.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual bool Verify(std::span<const uint8_t> message, const Signature& sig) const = 0;
  // A share against the public share of the party that made it.
  virtual bool VerifyShare(std::span<const uint8_t> message, const SignatureShare& share,
                           const PublicKey& publicShare) const = 0;
};

// Combines enough shares of one message's signature into the group's.
class Aggregator {
 public:
  virtual ~Aggregator() = default;
  virtual Result<std::shared_ptr<Signature>> Aggregate(std::span<const uint8_t> message,
                                                       std::span<const std::shared_ptr<SignatureShare>> shares) const = 0;
};

// A message of a key generation round; To is 0 for every party.
struct DKGMessage {
  int From = 0;
  int To = 0;
  std::vector<uint8_t> Payload;
};

// One party's side of a distributed key generation.
class DKG {
 public:
  virtual ~DKG() = default;
  // The messages this party sends next, given those it received in the
  // round before (none for the first round).
  virtual Result<std::vector<DKGMessage>> Round(std::span<const DKGMessage> received) = 0;
  // This party's share once every round has run.
  virtual Result<std::shared_ptr<KeyShare>> Finish() = 0;
};

// Makes every party's share of a new group key in one place.
class TrustedDealer {
 public:
  virtual ~TrustedDealer() = default;
  // The shares of parties 1 to TotalParties, all under one group key.
  virtual Result<std::vector<std::shared_ptr<KeyShare>>> GenerateShares() = 0;
};

// A threshold scheme: its identity and sizes, and the makers and parsers of
// its values. A scheme may answer an operation it does not offer with
// ErrNotSupported.
class Scheme {
 public:
  virtual ~Scheme() = default;
  virtual SchemeID ID() const = 0;
  virtual int KeyShareSize() const = 0;
  virtual std::string Name() const = 0;
  virtual Result<std::shared_ptr<Aggregator>> NewAggregator(std::shared_ptr<const PublicKey> groupKey) const = 0;
  virtual Result<std::shared_ptr<DKG>> NewDKG(const DKGConfig& config) const = 0;
  virtual Result<std::shared_ptr<Signer>> NewSigner(std::shared_ptr<const KeyShare> share) const = 0;
  virtual Result<std::shared_ptr<TrustedDealer>> NewTrustedDealer(const DealerConfig& config) const = 0;
  virtual Result<std::shared_ptr<Verifier>> NewVerifier(std::shared_ptr<const PublicKey> groupKey) const = 0;
  virtual Result<std::shared_ptr<KeyShare>> ParseKeyShare(std::span<const uint8_t> b) const = 0;
  virtual Result<std::shared_ptr<PublicKey>> ParsePublicKey(std::span<const uint8_t> b) const = 0;
  virtual Result<std::shared_ptr<Signature>> ParseSignature(std::span<const uint8_t> b) const = 0;
  virtual Result<std::shared_ptr<SignatureShare>> ParseSignatureShare(std::span<const uint8_t> b) const = 0;
  virtual int PublicKeySize() const = 0;
  virtual int SignatureShareSize() const = 0;
  virtual int SignatureSize() const = 0;
};

}  // namespace kiv::crypto::threshold

#endif  // KIV_CRYPTO_THRESHOLD_SCHEME_H_
