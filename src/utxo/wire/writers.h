// One writer per record shape. Each writes the record as a QEB message on a
// pooled builder and returns a fresh copy behind the two-byte envelope.
// Writers fail only on a key whose length does not match its stride
// (ErrPubKeyWrongLength, ErrPQOwnerPubKeyWrongStride) and on a record too
// large for the format (qeb::ErrMessageTooLarge).
#ifndef KIV_UTXO_WIRE_WRITERS_H_
#define KIV_UTXO_WIRE_WRITERS_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"
#include "ids/short_id.h"
#include "utxo/wire/envelope.h"

namespace kiv::utxo::wire {

using Bytes = std::vector<uint8_t>;

struct TransferOutputInput {
  wire::TypeKind TypeKind = wire::TypeKind::TypeKindReserved;
  uint64_t Amount = 0;
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  std::vector<ids::ShortID> Addresses;
};

struct TransferInputInput {
  wire::TypeKind TypeKind = wire::TypeKind::TypeKindReserved;
  uint64_t Amount = 0;
  std::vector<uint32_t> SigIndices;
};

struct MintOutputInput {
  wire::TypeKind TypeKind = wire::TypeKind::TypeKindReserved;
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  std::vector<ids::ShortID> Addresses;
};

struct OutputOwnersInput {
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  std::vector<ids::ShortID> Addresses;
};

struct CredentialInput {
  wire::TypeKind TypeKind = wire::TypeKind::TypeKindReserved;
  uint8_t SecurityLevel = 0;
  Bytes Signatures;  // concatenated
  Bytes PubKeys;     // concatenated
};

struct AttestationOutputInput {
  std::array<uint8_t, 32> AttestedHash{};
  uint32_t Threshold = 0;
  std::vector<Bytes> PubKeys;  // 48 bytes each
};

struct LockedOutputInput {
  uint64_t Locktime = 0;
  Bytes TransferOutBytes;  // a complete enveloped output record
};

struct PQOutputOwnersInput {
  wire::TypeKind TypeKind = wire::TypeKind::TypeKindReserved;
  uint8_t SecurityLevel = 0;
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  int64_t PubKeyStride = 0;
  std::vector<Bytes> PubKeys;  // PubKeyStride bytes each
};
using PQMintOutputInput = PQOutputOwnersInput;

struct PQTransferOutputInput {
  wire::TypeKind TypeKind = wire::TypeKind::TypeKindReserved;
  uint8_t SecurityLevel = 0;
  uint64_t Amount = 0;
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  int64_t PubKeyStride = 0;
  std::vector<Bytes> PubKeys;
};

Result<Bytes> NewTransferOutput(const TransferOutputInput& in);
Result<Bytes> NewTransferInput(const TransferInputInput& in);
Result<Bytes> NewMintOutput(const MintOutputInput& in);
Result<Bytes> NewOutputOwners(const OutputOwnersInput& in);
Result<Bytes> NewCredential(const CredentialInput& in);
Result<Bytes> NewAttestationOutput(const AttestationOutputInput& in);
Result<Bytes> NewLockedOutput(const LockedOutputInput& in);
// The locked-output records of nested locks around `inner`, outermost lock
// first: the bytes of NewLockedOutput applied once per lock from the
// innermost out, written in one pass (linear in the depth, where repeated
// NewLockedOutput would copy the growing record at every level).
Result<Bytes> NewNestedLockedOutput(std::span<const uint64_t> locktimes, std::span<const uint8_t> inner);
Result<Bytes> NewPQOutputOwners(const PQOutputOwnersInput& in);
Result<Bytes> NewPQTransferOutput(const PQTransferOutputInput& in);
Result<Bytes> NewPQMintOutput(const PQMintOutputInput& in);

}  // namespace kiv::utxo::wire

#endif  // KIV_UTXO_WIRE_WRITERS_H_
