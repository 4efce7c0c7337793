// The records of the address-owned families that mirror secp256k1 (Ed25519,
// secp256r1, Schnorr): owners, transfer and mint outputs, their wire forms
// and readers. A family is a traits type with its TypeKind and the type
// names its records print, e.g. "*ed25519fx.OutputOwners".
#ifndef KIV_UTXO_OWNED_RECORDS_H_
#define KIV_UTXO_OWNED_RECORDS_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "ids/short_id.h"
#include "utxo/state.h"
#include "utxo/wire/readers.h"
#include "utxo/wire/writers.h"

namespace kiv::utxo {

// The owner set shared by the address-owned families. Family supplies just the printed name: Bytes
// passes no family number, so equal fields give equal bytes in every family, and the family of a
// bare owner set cannot be read back from them.
template <class Family>
struct AddrOutputOwners : WireSerializable, TypeNamed {
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  std::vector<ids::ShortID> Addrs;

  std::string_view TypeName() const override { return Family::OutputOwnersTypeName; }
  Result<std::vector<uint8_t>> Bytes() const override { return wire::NewOutputOwners({Locktime, Threshold, Addrs}); }
};

// Unlike the bare owner set, this record writes Family::TypeKind into its envelope, which lets
// WrapAddrTransferOutput tell the families apart. The owners are flattened into the same envelope
// rather than nested as their own serialized record.
template <class Family>
struct AddrTransferOutput : State, WireSerializable {
  uint64_t Amt = 0;
  AddrOutputOwners<Family> OutputOwners;

  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return Family::TransferOutputTypeName; }
  Result<std::vector<uint8_t>> Bytes() const override {
    return wire::NewTransferOutput(
        {Family::TypeKind, Amt, OutputOwners.Locktime, OutputOwners.Threshold, OutputOwners.Addrs});
  }
};

// The transfer output without an amount; its wire form likewise carries the family number and the
// flattened owner fields.
template <class Family>
struct AddrMintOutput : State, WireSerializable {
  AddrOutputOwners<Family> OutputOwners;

  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return Family::MintOutputTypeName; }
  Result<std::vector<uint8_t>> Bytes() const override {
    return wire::NewMintOutput({Family::TypeKind, OutputOwners.Locktime, OutputOwners.Threshold, OutputOwners.Addrs});
  }
};

template <class Family>
Result<AddrTransferOutput<Family>> WrapAddrTransferOutput(std::span<const uint8_t> b) {
  // The wire reader is shared by the families and checks the envelope first; its error is passed
  // on unchanged.
  auto v = wire::WrapTransferOutput(b);
  if (!v) return Fail(v.error());
  // Records of different families have the same shape, so without this comparison an Ed25519
  // output would be accepted as a Schnorr one. It runs before any field is copied.
  if (v->TypeKind() != Family::TypeKind) return Fail(wire::ErrWrongTypeKind);
  AddrTransferOutput<Family> out;
  out.Amt = v->Amount();
  out.OutputOwners.Locktime = v->Locktime();
  out.OutputOwners.Threshold = v->Threshold();
  // The addresses end up in the record's own vector, in wire order.
  out.OutputOwners.Addrs = v->AddressList().All();
  return out;
}

// Follows the same order as the transfer reader: envelope, then family, then fields. A failure at
// either check returns an error and no partly filled record.
template <class Family>
Result<AddrMintOutput<Family>> WrapAddrMintOutput(std::span<const uint8_t> b) {
  auto v = wire::WrapMintOutput(b);
  if (!v) return Fail(v.error());
  if (v->TypeKind() != Family::TypeKind) return Fail(wire::ErrWrongTypeKind);
  AddrMintOutput<Family> out;
  out.OutputOwners.Locktime = v->Locktime();
  out.OutputOwners.Threshold = v->Threshold();
  out.OutputOwners.Addrs = v->AddressList().All();
  return out;
}

}  // namespace kiv::utxo

#endif  // KIV_UTXO_OWNED_RECORDS_H_
