/*
 * Builds enveloped records from plain input structs. Functions that take lists write them first,
 * then a fixed-size object that refers to them by position and count; finish closes the message
 * and puts the family and shape bytes in front. Key lengths and strides are checked before a key
 * list is started, so a bad key gives an error and no record. NewNestedLockedOutput skips the
 * builder and lays its bytes out by hand, which ties it to the layout NewLockedOutput produces.
 */
#include "utxo/wire/writers.h"

#include <cstring>
#include <span>

#include "qeb/builder.h"
#include "qeb/format.h"
#include "utxo/wire/layout.h"

namespace kiv::utxo::wire {

namespace {

// Where a finished list lies in the message and how many elements it has. The default (0, 0)
// stands for an empty list and ends up as a (0, 0) field.
struct ListPos {
  uint64_t pos = 0;
  uint64_t count = 0;
};

ListPos writeAddressList(qeb::Builder& b, const std::vector<ids::ShortID>& addrs) {
  if (addrs.empty()) return {};
  auto l = b.StartList(AddressStride);
  for (const auto& a : addrs) l.AddBytes(a.span());
  auto [p, n] = l.Finish();
  return {p, n};
}

ListPos writeSigIndices(qeb::Builder& b, const std::vector<uint32_t>& idx) {
  if (idx.empty()) return {};
  auto l = b.StartList(SigIndexStride);
  for (uint32_t v : idx) l.AddUint32(v);
  auto [p, n] = l.Finish();
  return {p, n};
}

// Elements are single bytes, so the count is a byte count: one 65-byte signature is stored with
// count 65.
ListPos writeByteList(qeb::Builder& b, const Bytes& v) {
  if (v.empty()) return {};
  auto l = b.StartList(1);
  for (uint8_t c : v) l.AddUint8(c);
  auto [p, n] = l.Finish();
  return {p, n};
}

// Every key must be exactly `stride` bytes: a padded or cut key would name a
// different key on the wire.
Result<ListPos> writeFixedKeyList(qeb::Builder& b, const std::vector<Bytes>& keys, size_t stride) {
  if (keys.empty()) return ListPos{};
  // All keys are measured before the list is started, so a bad one leaves nothing half written:
  // with stride 32, keys of 32 and 33 bytes fail on the second.
  for (const auto& k : keys) {
    if (k.size() != stride) {
      return Fail(Errorf("{}: got {} bytes, want {}", ErrPubKeyWrongLength, k.size(), stride));
    }
  }
  auto l = b.StartList(stride);
  for (const auto& k : keys) l.AddBytes(k);
  auto [p, n] = l.Finish();
  return ListPos{p, n};
}

Result<ListPos> writePQPubKeyList(qeb::Builder& b, const std::vector<Bytes>& keys, int64_t stride) {
  // Comes before the stride test so that a record without keys is accepted even with stride 0.
  if (keys.empty()) return ListPos{};
  // A stride below 1 means an unknown security level; writing the keys cut
  // to one byte would lose them.
  if (stride < 1) return Fail(ErrPQOwnerPubKeyWrongStride);
  return writeFixedKeyList(b, keys, static_cast<size_t>(stride));
}

// Finishes the message and copies it behind the envelope.
Result<Bytes> finish(qeb::Builder& b, qeb::ObjectBuilder& o, TypeKind tk, ShapeKind sk) {
  o.FinishAsRoot();
  auto msg = b.Finish();
  if (!msg) return Fail(msg.error());
  // A fresh buffer, so the record does not depend on the builder. Message offsets move up by
  // EnvelopePrefix: a 68-byte message becomes a 70-byte record.
  Bytes out(msg->size() + EnvelopePrefix);
  out[0] = static_cast<uint8_t>(tk);
  out[1] = static_cast<uint8_t>(sk);
  std::memcpy(out.data() + EnvelopePrefix, msg->data(), msg->size());
  return out;
}

// Mint outputs and output owners share one body layout and differ only in the envelope, so a
// change to the mint offsets changes both records.
Result<Bytes> ownersShape(TypeKind tk, ShapeKind sk, uint64_t locktime, uint32_t threshold,
                          const std::vector<ids::ShortID>& addrs) {
  auto b = qeb::GetBuilder();
  ListPos l = writeAddressList(*b, addrs);
  auto o = b->StartObject(SizeMintOutput);
  o.SetUint64(OffsetMintOutput_Locktime, locktime);
  o.SetUint32(OffsetMintOutput_Threshold, threshold);
  o.SetList(OffsetMintOutput_AddressList, l.pos, l.count);
  return finish(*b, o, tk, sk);
}

// The PQ counterpart of ownersShape. It writes with the PQOutputOwners offsets while the
// PQMintOutput view reads with the PQMintOutput ones, so the two sets must stay equal.
Result<Bytes> pqOwnersShape(ShapeKind sk, const PQOutputOwnersInput& in) {
  auto b = qeb::GetBuilder();
  auto l = writePQPubKeyList(*b, in.PubKeys, in.PubKeyStride);
  if (!l) return Fail(l.error());
  auto o = b->StartObject(SizePQOutputOwners);
  o.SetUint8(OffsetPQOutputOwners_SecurityLevel, in.SecurityLevel);
  o.SetUint64(OffsetPQOutputOwners_Locktime, in.Locktime);
  o.SetUint32(OffsetPQOutputOwners_Threshold, in.Threshold);
  o.SetList(OffsetPQOutputOwners_PubKeys, l->pos, l->count);
  return finish(*b, o, in.TypeKind, sk);
}

}  // namespace

Result<Bytes> NewTransferOutput(const TransferOutputInput& in) {
  auto b = qeb::GetBuilder();
  // SetList needs the finished position. With one address the list takes 16 to 36, the object
  // starts at 40 after padding, and its list field at 60 holds 16 - 60 = -44.
  ListPos l = writeAddressList(*b, in.Addresses);
  auto o = b->StartObject(SizeTransferOutput);
  o.SetUint64(OffsetTransferOutput_Amount, in.Amount);
  o.SetUint64(OffsetTransferOutput_Locktime, in.Locktime);
  o.SetUint32(OffsetTransferOutput_Threshold, in.Threshold);
  o.SetList(OffsetTransferOutput_AddressList, l.pos, l.count);
  return finish(*b, o, in.TypeKind, ShapeKind::ShapeKindTransferOutput);
}

Result<Bytes> NewTransferInput(const TransferInputInput& in) {
  auto b = qeb::GetBuilder();
  ListPos l = writeSigIndices(*b, in.SigIndices);
  auto o = b->StartObject(SizeTransferInput);
  o.SetUint64(OffsetTransferInput_Amount, in.Amount);
  o.SetList(OffsetTransferInput_SigIndices, l.pos, l.count);
  return finish(*b, o, in.TypeKind, ShapeKind::ShapeKindTransferInput);
}

Result<Bytes> NewMintOutput(const MintOutputInput& in) {
  return ownersShape(in.TypeKind, ShapeKind::ShapeKindMintOutput, in.Locktime, in.Threshold, in.Addresses);
}

Result<Bytes> NewOutputOwners(const OutputOwnersInput& in) {
  return ownersShape(TypeKind::TypeKindReserved, ShapeKind::ShapeKindOutputOwners, in.Locktime, in.Threshold,
                     in.Addresses);
}

Result<Bytes> NewCredential(const CredentialInput& in) {
  auto b = qeb::GetBuilder();
  ListPos sigs = writeByteList(*b, in.Signatures);
  ListPos keys = writeByteList(*b, in.PubKeys);
  auto o = b->StartObject(SizeCredential);
  o.SetUint8(OffsetCredential_SecurityLevel, in.SecurityLevel);
  o.SetList(OffsetCredential_Signatures, sigs.pos, sigs.count);
  o.SetList(OffsetCredential_PubKeys, keys.pos, keys.count);
  return finish(*b, o, in.TypeKind, ShapeKind::ShapeKindCredential);
}

Result<Bytes> NewAttestationOutput(const AttestationOutputInput& in) {
  auto b = qeb::GetBuilder();
  // The key width is fixed for this shape, so there is no stride to pass, and a 47-byte key is
  // refused.
  auto l = writeFixedKeyList(*b, in.PubKeys, BLS12381PubKeyLen);
  if (!l) return Fail(l.error());
  auto o = b->StartObject(SizeAttestationOutput);
  o.SetBytesFixed(OffsetAttestationOutput_AttestedHash, in.AttestedHash);
  o.SetUint32(OffsetAttestationOutput_Threshold, in.Threshold);
  o.SetList(OffsetAttestationOutput_PubKeys, l->pos, l->count);
  return finish(*b, o, TypeKind::TypeKindBLS12381, ShapeKind::ShapeKindAttestationOut);
}

Result<Bytes> NewLockedOutput(const LockedOutputInput& in) {
  auto b = qeb::GetBuilder();
  auto o = b->StartObject(SizeLockedOutput);
  o.SetUint64(OffsetLockedOutput_Locktime, in.Locktime);
  // Takes the inner record as plain bytes, envelope included, which lets a locked output hold
  // another locked output.
  o.SetBytes(OffsetLockedOutput_TransferOut, in.TransferOutBytes);
  return finish(*b, o, TypeKind::TypeKindReserved, ShapeKind::ShapeKindLockedOutput);
}

// Gives the same bytes as calling NewLockedOutput once per locktime from the last to the first,
// with locktimes[0] outermost, but allocates once and copies inner once. With no locktimes the
// result is a copy of inner.
Result<Bytes> NewNestedLockedOutput(std::span<const uint64_t> locktimes, std::span<const uint8_t> inner) {
  // Every level is the same fixed head in front of the level inside it: the
  // envelope, the QEB header, and the object whose bytes field points just
  // past itself, at the inner record.
  constexpr uint64_t head = EnvelopePrefix + qeb::HeaderSize + SizeLockedOutput;
  static_assert(qeb::HeaderSize % qeb::Alignment == 0, "the object follows the header unpadded");
  // With a head of 2 + 16 + 16 = 34 bytes, four locktimes around a 70-byte record come to 70 + 136
  // = 206.
  const uint64_t total = inner.size() + head * locktimes.size();
  // The outermost message is the largest; its size must fit the header's u32.
  if (!locktimes.empty() && total - EnvelopePrefix > qeb::MaxMessageSize) return Fail(qeb::ErrMessageTooLarge);
  // Zero-filled, which an empty inner record relies on: its offset and length are not stored
  // below.
  Bytes out(static_cast<size_t>(total));
  // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!inner.empty()) std::memcpy(out.data() + (total - inner.size()), inner.data(), inner.size());
  uint64_t innerLen = inner.size();
  // Runs from the innermost level out, because each header needs the length of everything inside
  // it. For 70 bytes at depth 4 the message sizes are 102, 136, 170 and 204.
  for (size_t i = locktimes.size(); i-- > 0;) {
    uint8_t* p = out.data() + i * head;
    p[0] = static_cast<uint8_t>(TypeKind::TypeKindReserved);
    p[1] = static_cast<uint8_t>(ShapeKind::ShapeKindLockedOutput);
    uint8_t* m = p + EnvelopePrefix;
    qeb::detail::Store32(m + qeb::headerMagicOff, qeb::Magic);
    qeb::detail::Store16(m + qeb::headerVersionOff, qeb::Version);
    qeb::detail::Store16(m + qeb::headerFlagsOff, qeb::FlagNone);
    qeb::detail::Store32(m + qeb::headerRootOff, static_cast<uint32_t>(qeb::HeaderSize));
    // Counts the message without its envelope. The size check above covers the outermost level, so
    // the smaller ones inside it fit too.
    qeb::detail::Store32(m + qeb::headerSizeOff, static_cast<uint32_t>(qeb::HeaderSize + SizeLockedOutput + innerLen));
    uint8_t* obj = m + qeb::HeaderSize;
    qeb::detail::Store64(obj + OffsetLockedOutput_Locktime, locktimes[i]);
    if (innerLen > 0) {
      // Relative to the field; an empty inner record leaves the field 0, 0.
      qeb::detail::Store32(obj + OffsetLockedOutput_TransferOut,
                           static_cast<uint32_t>(SizeLockedOutput - OffsetLockedOutput_TransferOut));
      qeb::detail::Store32(obj + OffsetLockedOutput_TransferOut + 4, static_cast<uint32_t>(innerLen));
    }
    innerLen += head;
  }
  return out;
}

Result<Bytes> NewPQOutputOwners(const PQOutputOwnersInput& in) {
  return pqOwnersShape(ShapeKind::ShapeKindPQOutputOwners, in);
}

Result<Bytes> NewPQMintOutput(const PQMintOutputInput& in) {
  return pqOwnersShape(ShapeKind::ShapeKindPQMintOutput, in);
}

Result<Bytes> NewPQTransferOutput(const PQTransferOutputInput& in) {
  auto b = qeb::GetBuilder();
  auto l = writePQPubKeyList(*b, in.PubKeys, in.PubKeyStride);
  if (!l) return Fail(l.error());
  auto o = b->StartObject(SizePQTransferOutput);
  o.SetUint8(OffsetPQTransferOutput_SecurityLevel, in.SecurityLevel);
  o.SetUint64(OffsetPQTransferOutput_Amount, in.Amount);
  o.SetUint64(OffsetPQTransferOutput_Locktime, in.Locktime);
  o.SetUint32(OffsetPQTransferOutput_Threshold, in.Threshold);
  o.SetList(OffsetPQTransferOutput_PubKeys, l->pos, l->count);
  return finish(*b, o, in.TypeKind, ShapeKind::ShapeKindPQTransferOutput);
}

}  // namespace kiv::utxo::wire
