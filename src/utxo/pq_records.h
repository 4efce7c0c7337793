// The records of the key-owned post-quantum families (ML-DSA, SLH-DSA):
// owners are public keys of one security level, whose key length is the
// wire stride. A family is a traits type with its TypeKind, level table and
// error.
#ifndef KIV_UTXO_PQ_RECORDS_H_
#define KIV_UTXO_PQ_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "errors/error.h"
#include "formatting/hex.h"
#include "utxo/state.h"
#include "utxo/wire/readers.h"
#include "utxo/wire/writers.h"

namespace kiv::utxo {

using PQKey = std::vector<uint8_t>;

// Owners identified by whole public keys. Level fixes the length each key in Addrs must have, so
// the two must be set together; a default Level is the value 0, the family's first level.
template <class Family>
struct PQOutputOwners : WireSerializable, TypeNamed {
  typename Family::SecurityLevel Level{};
  uint64_t Locktime = 0;
  uint32_t Threshold = 0;
  std::vector<PQKey> Addrs;

  std::string_view TypeName() const override { return Family::OutputOwnersTypeName; }
  // Keys of another length than the level's, or an unknown level with keys,
  // are refused rather than padded or cut.
  Result<std::vector<uint8_t>> Bytes() const override {
    // The stride is looked up from Level on each call, not stored. An ML-DSA record at level 1
    // passes 1952, while an unknown level passes 0, which no real key matches.
    return wire::NewPQOutputOwners({Family::TypeKind, static_cast<uint8_t>(Level), Locktime, Threshold,
                                    static_cast<int64_t>(Family::StrideOrZero(Level)), Addrs});
  }

  // Builds the text by hand with members in alphabetical order. Hex digits, numbers and the level
  // names need no JSON escaping. Without keys the list is [], and key lengths are not checked.
  std::string MarshalJSON() const {
    std::string out = "{\"addresses\":[";
    for (size_t i = 0; i < Addrs.size(); ++i) {
      if (i) out += ',';
      out += "\"0x";
      formatting::HexAppend(Addrs[i], out);
      out += '"';
    }
    // Doubled braces print one brace, so the closing run is the threshold placeholder followed by
    // the object's end.
    out += fmt::format("],\"locktime\":{},\"securityLevel\":\"{}\",\"threshold\":{}}}", Locktime,
                       Family::LevelName(Level), Threshold);
    return out;
  }
};

// Adds an amount to the key owners. Bytes writes level, amount and owner fields into one envelope,
// while the JSON form leaves the amount out, so the record cannot be rebuilt from its JSON.
template <class Family>
struct PQTransferOutput : State, WireSerializable {
  uint64_t Amt = 0;
  PQOutputOwners<Family> OutputOwners;

  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return Family::TransferOutputTypeName; }
  Result<std::vector<uint8_t>> Bytes() const override {
    const auto& o = OutputOwners;
    return wire::NewPQTransferOutput({Family::TypeKind, static_cast<uint8_t>(o.Level), Amt, o.Locktime, o.Threshold,
                                      static_cast<int64_t>(Family::StrideOrZero(o.Level)), o.Addrs});
  }
  // The owners' form: no amount member.
  std::string MarshalJSON() const { return OutputOwners.MarshalJSON(); }
};

// The key-owned mint output: the same owner fields and stride rule as the transfer output, with no
// amount.
template <class Family>
struct PQMintOutput : State, WireSerializable {
  PQOutputOwners<Family> OutputOwners;

  Result<void> Verify() const override { return {}; }
  std::string_view TypeName() const override { return Family::MintOutputTypeName; }
  Result<std::vector<uint8_t>> Bytes() const override {
    const auto& o = OutputOwners;
    return wire::NewPQMintOutput({Family::TypeKind, static_cast<uint8_t>(o.Level), o.Locktime, o.Threshold,
                                  static_cast<int64_t>(Family::StrideOrZero(o.Level)), o.Addrs});
  }
  std::string MarshalJSON() const { return OutputOwners.MarshalJSON(); }
};

namespace pqdetail {

// First pass with stride 1: family, then the level byte, then its stride.
template <class Family, class View>
Result<size_t> levelStride(const Result<View>& first) {
  // The stride depends on the level, and the level is inside the envelope, so a first view with
  // stride 1 is opened just to reach it. An envelope that is already malformed stops here with the
  // wire error.
  if (!first) return Fail(first.error());
  // Level numbers are counted per family, so the family must be settled before the level byte is
  // interpreted; level 0 means 1312-byte keys in ML-DSA and another length in SLH-DSA.
  if (first->TypeKind() != Family::TypeKind) return Fail(wire::ErrWrongTypeKind);
  uint8_t level = first->SecurityLevel();
  // The cast accepts any byte; strideForLevel is what rejects unknown levels. In ML-DSA, byte 2
  // gives 2592 and byte 5 gives the family's unknown-level error.
  auto stride = Family::strideForLevel(static_cast<typename Family::SecurityLevel>(level));
  if (!stride) return Fail(stride.error());
  return *stride;
}

}  // namespace pqdetail

// Opens the bytes twice: once to learn the stride from family and level, and once with that stride
// to read the fields.
template <class Family>
Result<PQTransferOutput<Family>> WrapPQTransferOutput(std::span<const uint8_t> b) {
  auto stride = pqdetail::levelStride<Family>(wire::WrapPQTransferOutput(b, 1));
  if (!stride) return Fail(stride.error());
  // The fields must come from this second view. In the stride-1 view each key byte would count as
  // a key of its own, so its key list is useless.
  auto v = wire::WrapPQTransferOutput(b, static_cast<int64_t>(*stride));
  if (!v) return Fail(v.error());
  PQTransferOutput<Family> out;
  out.Amt = v->Amount();
  // levelStride has already accepted this level for the same bytes, so the cast yields a known
  // enumerator.
  out.OutputOwners.Level = static_cast<typename Family::SecurityLevel>(v->SecurityLevel());
  out.OutputOwners.Locktime = v->Locktime();
  out.OutputOwners.Threshold = v->Threshold();
  out.OutputOwners.Addrs = v->PubKeys().All();
  return out;
}

// The mint counterpart of WrapPQTransferOutput, with the same two passes and order of errors; just
// the wire reader differs and no amount is copied.
template <class Family>
Result<PQMintOutput<Family>> WrapPQMintOutput(std::span<const uint8_t> b) {
  auto stride = pqdetail::levelStride<Family>(wire::WrapPQMintOutput(b, 1));
  if (!stride) return Fail(stride.error());
  auto v = wire::WrapPQMintOutput(b, static_cast<int64_t>(*stride));
  if (!v) return Fail(v.error());
  PQMintOutput<Family> out;
  out.OutputOwners.Level = static_cast<typename Family::SecurityLevel>(v->SecurityLevel());
  out.OutputOwners.Locktime = v->Locktime();
  out.OutputOwners.Threshold = v->Threshold();
  out.OutputOwners.Addrs = v->PubKeys().All();
  return out;
}

}  // namespace kiv::utxo

#endif  // KIV_UTXO_PQ_RECORDS_H_
