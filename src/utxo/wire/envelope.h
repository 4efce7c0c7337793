// The two-byte record envelope in front of every UTXO-layer QEB message:
// byte 0 names the record family (the feature extension), byte 1 the shape.
#ifndef KIV_UTXO_WIRE_ENVELOPE_H_
#define KIV_UTXO_WIRE_ENVELOPE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "errors/error.h"

namespace kiv::utxo::wire {

inline constexpr size_t EnvelopePrefix = 2;

enum class TypeKind : uint8_t {
  TypeKindReserved = 0,
  TypeKindSecp256k1 = 1,
  TypeKindMLDSA = 2,
  TypeKindSLHDSA = 3,
  TypeKindEd25519 = 4,
  TypeKindSecp256r1 = 5,
  TypeKindSchnorr = 6,
  TypeKindBLS12381 = 7,
  TypeKindNFT = 8,
  TypeKindProperty = 9,
};

// The post-quantum shapes reuse 15 to 17; the family byte tells them apart.
enum class ShapeKind : uint8_t {
  ShapeKindReserved = 0,
  ShapeKindTransferOutput = 1,
  ShapeKindTransferInput = 2,
  ShapeKindMintOutput = 3,
  ShapeKindMintInput = 4,
  ShapeKindMintOperation = 5,
  ShapeKindCredential = 6,
  ShapeKindAttestationOut = 7,
  ShapeKindAttestationIn = 8,
  ShapeKindOutputOwners = 9,
  ShapeKindUTXO = 10,
  ShapeKindTransferableOut = 11,
  ShapeKindTransferableIn = 12,
  ShapeKindPChainOwner = 13,
  ShapeKindSignedTx = 14,
  ShapeKindLockedOutput = 15,
  ShapeKindPQOutputOwners = 15,
  ShapeKindNFTMintOutput = 16,
  ShapeKindPQTransferOutput = 16,
  ShapeKindNFTTransferOutput = 17,
  ShapeKindPQMintOutput = 17,
  ShapeKindXVMBaseTx = 18,
  ShapeKindNFTMintOperation = 19,
  ShapeKindNFTTransferOp = 20,
  ShapeKindOwnedOutput = 21,
  ShapeKindBurnOperation = 22,
};

inline constexpr Sentinel ErrShortEnvelope{"wire: envelope shorter than 2-byte discriminator prefix"};
inline constexpr Sentinel ErrWrongTypeKind{"wire: TypeKind discriminator does not match expected fx family"};
inline constexpr Sentinel ErrWrongShapeKind{"wire: ShapeKind discriminator does not match expected primitive shape"};
inline constexpr Sentinel ErrPQOwnerPubKeyWrongStride{
    "wire: PQOutputOwners.PubKeys entry does not match SecurityLevel's pubkey stride"};
// Writers refuse keys of the wrong length instead of padding or cutting them
// into a record that would name another key.
inline constexpr Sentinel ErrPubKeyWrongLength{"wire: public key length does not match the record's key stride"};

struct Discriminator {
  TypeKind type = TypeKind::TypeKindReserved;
  ShapeKind shape = ShapeKind::ShapeKindReserved;
  friend bool operator==(const Discriminator&, const Discriminator&) = default;
};

// (TypeKind, ShapeKind) of an enveloped record, or ErrShortEnvelope.
inline Result<Discriminator> PeekDiscriminator(std::span<const uint8_t> b) {
  if (b.size() < EnvelopePrefix) return Fail(ErrShortEnvelope);
  return Discriminator{static_cast<TypeKind>(b[0]), static_cast<ShapeKind>(b[1])};
}

}  // namespace kiv::utxo::wire

#endif  // KIV_UTXO_WIRE_ENVELOPE_H_
