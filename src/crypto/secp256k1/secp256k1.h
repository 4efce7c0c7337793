// secp256k1 keys and 65-byte recoverable signatures (R ‖ S ‖ recovery ID)
// over libsecp256k1. A private key wipes its secret when released and has no
// formatter: its text form exists only for explicit export.
#ifndef KIV_CRYPTO_SECP256K1_SECP256K1_H_
#define KIV_CRYPTO_SECP256K1_SECP256K1_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ethcommon/types.h"
#include "ids/short_id.h"

namespace kiv::crypto::secp256k1 {

inline constexpr size_t PrivateKeyLen = 32;
inline constexpr size_t PublicKeyLen = 33;
inline constexpr size_t SignatureLen = 65;
inline constexpr size_t RecoveryIDOffset = 64;
inline constexpr std::string_view PrivateKeyPrefix = "PrivateKey-";

inline constexpr Sentinel errInvalidPrivateKeyLength{
    "private key has unexpected length, expected 32"};
inline constexpr Sentinel errInvalidPublicKeyLength{
    "public key has unexpected length, expected 33"};
inline constexpr Sentinel ErrInvalidMsgLen{"invalid message length, need 32 bytes"};
inline constexpr Sentinel ErrInvalidKey{"invalid private key"};
inline constexpr Sentinel ErrSignFailed{"signing failed"};
inline constexpr Sentinel errKeyNotBelowN{"invalid private key, >=N"};
inline constexpr Sentinel errKeyZero{"invalid private key, zero or negative"};
inline constexpr Sentinel errMissingPrefix{"private key missing PrivateKey- prefix"};
// Untrusted public keys and signatures.
inline constexpr Sentinel ErrInvalidPublicKey{"invalid public key"};
inline constexpr Sentinel ErrInvalidSigLen{"invalid signature length, need 65 bytes"};
inline constexpr Sentinel ErrInvalidRecoveryID{"invalid recovery id"};
inline constexpr Sentinel ErrRecoverFailed{"public key recovery failed"};

using Bytes32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, SignatureLen>;

// An affine curve point, coordinates as 32-byte big-endian numbers.
struct Point {
  Bytes32 X{};
  Bytes32 Y{};
  friend bool operator==(const Point&, const Point&) = default;
};

class PublicKey {
 public:
  PublicKey() = default;  // absent: prints "null"

  bool valid() const { return valid_; }
  ids::ShortID Address() const;
  // The 33 stored compressed bytes.
  std::span<const uint8_t, PublicKeyLen> Bytes() const { return bytes_; }
  // The compressed encoding computed afresh from the point.
  std::array<uint8_t, PublicKeyLen> CompressedBytes() const;
  Point ToECDSA() const { return point_; }
  std::string String() const;
  // True when `sig` (65 bytes; the recovery ID is ignored) is a valid
  // low-S signature of `hash` by this key.
  bool VerifyHash(std::span<const uint8_t> hash, std::span<const uint8_t> sig) const;

  friend bool operator==(const PublicKey& a, const PublicKey& b) {
    return a.valid_ == b.valid_ && a.bytes_ == b.bytes_;
  }

 private:
  friend struct KeyAccess;

  Point point_{};
  std::array<uint8_t, PublicKeyLen> bytes_{};
  bool valid_ = false;
};

class PrivateKey {
 public:
  PrivateKey() = default;  // absent: prints "null"
  ~PrivateKey();
  PrivateKey(const PrivateKey& o);
  PrivateKey& operator=(const PrivateKey& o);
  PrivateKey(PrivateKey&& o) noexcept;
  PrivateKey& operator=(PrivateKey&& o) noexcept;

  bool valid() const { return valid_; }
  secp256k1::PublicKey PublicKey() const;
  ids::ShortID Address() const;
  // The key's own 32 bytes; the view lives as long as the key.
  std::span<const uint8_t, PrivateKeyLen> Bytes() const { return bytes_; }

  // Sign and SignArray hash the message with SHA-256 first; SignHash and
  // SignHashArray take the 32-byte digest.
  Result<std::vector<uint8_t>> Sign(std::span<const uint8_t> msg) const;
  Result<Signature> SignArray(std::span<const uint8_t> msg) const;
  Result<std::vector<uint8_t>> SignHash(std::span<const uint8_t> hash) const;
  Result<Signature> SignHashArray(std::span<const uint8_t> hash) const;

  // "PrivateKey-" and the cb58 of the key: the secret itself. Never log it.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // "null" leaves the key unchanged; so does any error.
  Result<void> UnmarshalText(std::string_view text);
  // As UnmarshalText, after removing one pair of enclosing quotes.
  Result<void> UnmarshalJSON(std::string_view text);

  friend bool operator==(const PrivateKey& a, const PrivateKey& b);

 private:
  friend struct KeyAccess;
  void Wipe();

  Bytes32 bytes_{};
  Point point_{};
  bool valid_ = false;
};

// 32 bytes, 0 < D < N. The key keeps its own copy of the bytes.
Result<PrivateKey> ToPrivateKey(std::span<const uint8_t> b);
// A compressed (33-byte) or uncompressed (65-byte) encoding of a point on
// the curve; anything else is ErrInvalidPublicKey.
Result<PublicKey> ToPublicKey(std::span<const uint8_t> b);

// Signs a 32-byte digest with a 32-byte secret, RFC 6979 nonce, low S.
Result<Signature> Sign(std::span<const uint8_t> digest, std::span<const uint8_t> secret);

// The public key that made `sig` over `hash`; RecoverPublicKey hashes the
// message with SHA-256 first. Malformed signatures are errors, never stops.
Result<PublicKey> RecoverPublicKeyFromHash(std::span<const uint8_t> hash,
                                           std::span<const uint8_t> sig);
Result<PublicKey> RecoverPublicKey(std::span<const uint8_t> msg, std::span<const uint8_t> sig);

// 33-byte compressed encoding of a point. A point off the curve is a
// programming error and stops the process with "libsecp256k1 error".
std::array<uint8_t, PublicKeyLen> CompressPubkey(const Point& p);
// The last 20 bytes of Keccak-256 of X ‖ Y.
ethcommon::Address PubkeyToAddress(const Point& p);
// Keccak-256 of the byte strings in order.
Bytes32 Keccak256(std::initializer_list<std::span<const uint8_t>> data);

void Init();

}  // namespace kiv::crypto::secp256k1

#endif  // KIV_CRYPTO_SECP256K1_SECP256K1_H_
