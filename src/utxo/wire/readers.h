// One reader per record shape. A reader checks the envelope and the QEB
// header and returns a view over the caller's bytes; fields are read when
// asked, and a field that does not lie inside the message reads as zero or
// empty. The bytes must not change while a view of them is in use.
#ifndef KIV_UTXO_WIRE_READERS_H_
#define KIV_UTXO_WIRE_READERS_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "errors/error.h"
#include "ids/id.h"
#include "ids/short_id.h"
#include "qeb/message.h"
#include "utxo/wire/envelope.h"
#include "utxo/wire/layout.h"

namespace kiv::utxo::wire {

// A list of 20-byte addresses.
class AddressList {
 public:
  AddressList() = default;
  explicit AddressList(qeb::List l) : l_(l) {}
  uint64_t Len() const { return l_.length(); }
  // The i-th address, or the zero ShortID out of range.
  ids::ShortID At(uint64_t i) const;
  std::vector<ids::ShortID> All() const;

 private:
  qeb::List l_;
};

// A list of public keys of one stride.
class PQPubKeyList {
 public:
  PQPubKeyList() = default;
  PQPubKeyList(qeb::List l, size_t stride) : l_(l), stride_(stride) {}
  uint64_t Len() const { return l_.length(); }
  // A fresh copy of the i-th key, or empty out of range.
  std::vector<uint8_t> At(uint64_t i) const;
  std::vector<std::vector<uint8_t>> All() const;

 private:
  qeb::List l_;
  size_t stride_ = 0;
};

class TransferOutput {
 public:
  TransferOutput(wire::TypeKind tk, qeb::Message m) : tk_(tk), msg_(m), root_(m.Root()) {}
  wire::TypeKind TypeKind() const { return tk_; }
  uint64_t Amount() const { return root_.Uint64(OffsetTransferOutput_Amount); }
  uint64_t Locktime() const { return root_.Uint64(OffsetTransferOutput_Locktime); }
  uint32_t Threshold() const { return root_.Uint32(OffsetTransferOutput_Threshold); }
  wire::AddressList AddressList() const {
    return wire::AddressList(root_.ListStride(OffsetTransferOutput_AddressList, AddressStride));
  }

 private:
  wire::TypeKind tk_;
  qeb::Message msg_;
  qeb::Object root_;
};

class MintOutput {
 public:
  MintOutput(wire::TypeKind tk, qeb::Message m) : tk_(tk), msg_(m), root_(m.Root()) {}
  wire::TypeKind TypeKind() const { return tk_; }
  uint64_t Locktime() const { return root_.Uint64(OffsetMintOutput_Locktime); }
  uint32_t Threshold() const { return root_.Uint32(OffsetMintOutput_Threshold); }
  wire::AddressList AddressList() const {
    return wire::AddressList(root_.ListStride(OffsetMintOutput_AddressList, AddressStride));
  }

 private:
  wire::TypeKind tk_;
  qeb::Message msg_;
  qeb::Object root_;
};

class PQTransferOutput {
 public:
  PQTransferOutput(wire::TypeKind tk, size_t stride, qeb::Message m)
      : tk_(tk), stride_(stride), msg_(m), root_(m.Root()) {}
  wire::TypeKind TypeKind() const { return tk_; }
  uint8_t SecurityLevel() const { return root_.Uint8(OffsetPQTransferOutput_SecurityLevel); }
  uint64_t Amount() const { return root_.Uint64(OffsetPQTransferOutput_Amount); }
  uint64_t Locktime() const { return root_.Uint64(OffsetPQTransferOutput_Locktime); }
  uint32_t Threshold() const { return root_.Uint32(OffsetPQTransferOutput_Threshold); }
  PQPubKeyList PubKeys() const {
    return PQPubKeyList(root_.ListStride(OffsetPQTransferOutput_PubKeys, stride_), stride_);
  }

 private:
  wire::TypeKind tk_;
  size_t stride_;
  qeb::Message msg_;
  qeb::Object root_;
};

class PQMintOutput {
 public:
  PQMintOutput(wire::TypeKind tk, size_t stride, qeb::Message m) : tk_(tk), stride_(stride), msg_(m), root_(m.Root()) {}
  wire::TypeKind TypeKind() const { return tk_; }
  uint8_t SecurityLevel() const { return root_.Uint8(OffsetPQMintOutput_SecurityLevel); }
  uint64_t Locktime() const { return root_.Uint64(OffsetPQMintOutput_Locktime); }
  uint32_t Threshold() const { return root_.Uint32(OffsetPQMintOutput_Threshold); }
  PQPubKeyList PubKeys() const { return PQPubKeyList(root_.ListStride(OffsetPQMintOutput_PubKeys, stride_), stride_); }

 private:
  wire::TypeKind tk_;
  size_t stride_;
  qeb::Message msg_;
  qeb::Object root_;
};

class AttestationOutput {
 public:
  explicit AttestationOutput(qeb::Message m) : msg_(m), root_(m.Root()) {}
  // The 32 bytes of the hash; zero when they lie beyond the message.
  std::array<uint8_t, 32> AttestedHash() const;
  uint32_t Threshold() const { return root_.Uint32(OffsetAttestationOutput_Threshold); }
  std::vector<std::vector<uint8_t>> PubKeys() const {
    return PQPubKeyList(root_.ListStride(OffsetAttestationOutput_PubKeys, BLS12381PubKeyLen), BLS12381PubKeyLen)
        .All();
  }

 private:
  qeb::Message msg_;
  qeb::Object root_;
};

class LockedOutput {
 public:
  explicit LockedOutput(qeb::Message m) : msg_(m), root_(m.Root()) {}
  uint64_t Locktime() const { return root_.Uint64(OffsetLockedOutput_Locktime); }
  // The enveloped inner record (a view into the message).
  std::span<const uint8_t> TransferOutBytes() const { return root_.Bytes(OffsetLockedOutput_TransferOut); }

 private:
  qeb::Message msg_;
  qeb::Object root_;
};

class UTXO {
 public:
  explicit UTXO(qeb::Message m) : msg_(m), root_(m.Root()) {}
  ids::ID TxID() const { return IDAt(OffsetUTXO_TxID); }
  uint32_t OutputIndex() const { return root_.Uint32(OffsetUTXO_OutputIndex); }
  ids::ID AssetID() const { return IDAt(OffsetUTXO_AssetID); }
  // The enveloped output record (a view into the message).
  std::span<const uint8_t> OutputBytes() const { return root_.Bytes(OffsetUTXO_Output); }
  // (TypeKind, ShapeKind) of the nested output; (0, 0) below 2 bytes.
  Discriminator OutputDiscriminator() const;

 private:
  ids::ID IDAt(size_t off) const;
  qeb::Message msg_;
  qeb::Object root_;
};

Result<TransferOutput> WrapTransferOutput(std::span<const uint8_t> b);
Result<MintOutput> WrapMintOutput(std::span<const uint8_t> b);
Result<AttestationOutput> WrapAttestationOutput(std::span<const uint8_t> b);
Result<LockedOutput> WrapLockedOutput(std::span<const uint8_t> b);
Result<UTXO> WrapUTXO(std::span<const uint8_t> b);
Result<PQTransferOutput> WrapPQTransferOutput(std::span<const uint8_t> b, int64_t stride);
Result<PQMintOutput> WrapPQMintOutput(std::span<const uint8_t> b, int64_t stride);

}  // namespace kiv::utxo::wire

#endif  // KIV_UTXO_WIRE_READERS_H_
