// BLS12-381 keys and signatures (on blst): secret scalars, G1 public keys
// and G2 signatures of the proof-of-possession ciphersuite.
#ifndef KIV_CRYPTO_BLS_BLS_H_
#define KIV_CRYPTO_BLS_BLS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blst.hpp"
#include "errors/error.h"

namespace kiv::crypto::bls {

inline constexpr size_t SecretKeyLen = 32;
inline constexpr size_t PublicKeyLen = 48;
inline constexpr size_t UncompressedPublicKeyLen = 96;

inline constexpr size_t SignatureLen = 96;

inline constexpr Sentinel ErrFailedSecretKeyDeserialize{"couldn't deserialize secret key"};
inline constexpr Sentinel ErrFailedPublicKeyDecompress{"couldn't decompress public key"};
inline constexpr Sentinel ErrInvalidPublicKey{"invalid public key"};
inline constexpr Sentinel ErrFailedSignatureDecompress{"couldn't decompress signature"};
inline constexpr Sentinel ErrInvalidSignature{"invalid signature"};

// Ciphersuite tags of the proof-of-possession scheme: signatures, then proofs.
inline constexpr std::string_view ciphersuiteSignature = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_";
inline constexpr std::string_view ciphersuiteProofOfPossession =
    "BLS_POP_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_";
inline constexpr std::array<std::string_view, 2> ciphersuiteStrings = {
    ciphersuiteSignature, ciphersuiteProofOfPossession};
// The same tags as bytes; filled by Init.
extern std::array<std::vector<uint8_t>, 2> ciphersuiteBytes;

class PublicKey {
 public:
  explicit PublicKey(const blst::P1_Affine& p) : point_(p) {}
  const blst::P1_Affine& point() const { return point_; }

 private:
  blst::P1_Affine point_;
};

// A G2 point in affine form.
class Signature {
 public:
  explicit Signature(const blst::P2_Affine& p) : point_(p) {}
  const blst::P2_Affine& point() const { return point_; }

 private:
  blst::P2_Affine point_;
};

// A secret scalar. Wiped when destroyed; never printed.
class SecretKey {
 public:
  // blst key generation from input key material (at least 32 bytes), no key
  // information.
  static SecretKey FromIKM(std::span<const uint8_t> ikm);
  // A 32-byte big-endian scalar, 0 < sk < r.
  static Result<SecretKey> FromBytes(std::span<const uint8_t> bytes);

  SecretKey(const SecretKey& other) : key_(other.key_) {}
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey();

  bls::PublicKey PublicKey() const;
  std::array<uint8_t, SecretKeyLen> Bytes() const;
  // The signature of `msg`: its hash to G2 under the signature ciphersuite
  // tag, times the scalar.
  bls::Signature Sign(std::span<const uint8_t> msg) const;

 private:
  SecretKey() = default;
  blst::SecretKey key_{};
};

// The public key of `sk`; nothing for an absent key.
std::optional<PublicKey> PublicFromSecretKey(const SecretKey* sk);

// 96-byte uncompressed G1 form; empty for an absent key.
std::vector<uint8_t> PublicKeyToUncompressedBytes(const PublicKey* pk);
// 48-byte compressed form; empty for an absent key.
std::vector<uint8_t> PublicKeyToCompressedBytes(const PublicKey* pk);

// A 48-byte compressed G1 key: on the curve, in the group, not the identity.
Result<PublicKey> PublicKeyFromCompressedBytes(std::span<const uint8_t> bytes);

// A 96-byte compressed G2 signature: on the curve, in the group, not the
// identity.
Result<Signature> SignatureFromBytes(std::span<const uint8_t> bytes);
// 96-byte compressed form; empty for an absent signature.
std::vector<uint8_t> SignatureToBytes(const Signature* sig);

// Whether `sig` is the signature of `msg` under `pk` (signature ciphersuite).
bool Verify(const PublicKey& pk, const Signature& sig, std::span<const uint8_t> msg);

void Init();

}  // namespace kiv::crypto::bls

#endif  // KIV_CRYPTO_BLS_BLS_H_
