// The layout encoders of Header and the hashes of fixed layouts.
#include <array>

#include "ethdata/core/types/hashing.h"
#include "ethdata/core/types/header.h"
#include "ethdata/core/types/header_layouts.h"

namespace kiv::ethdata::core::types {
namespace {

// The Ethereum record; the 17-item tag fills only the base fee and the
// withdrawals root.
hdrEth ethRecord(const Header& h, bool only17) {
  hdrEth r = toRecord<hdrEth>(h);
  // r is a separate record, so these resets leave h untouched.
  if (only17) {
    r.BlobGasUsed.reset();
    r.ExcessBlobGas.reset();
    r.ParentBeaconRoot.reset();
    r.RequestsHash.reset();
  }
  return r;
}

// An absent value is not negative; it is written as an empty string.
bool negative(const std::optional<mpz_class>& v) { return v.has_value() && sgn(*v) < 0; }

}  // namespace

// The record type fixes which items are written: a set field outside the sixteen, such as
// ExtDataHash, is left out without an error.
Result<void> Header::encodeRLP16(rlp::Writer& w) const { return rlp::Encode(w, toRecord<hdr16>(*this)); }
Result<void> Header::encodeRLP17(rlp::Writer& w) const { return rlp::Encode(w, toRecord<hdr17>(*this)); }
Result<void> Header::encodeRLP18(rlp::Writer& w) const { return rlp::Encode(w, toRecord<hdr18>(*this)); }
// An absent extra-data hash is written as 32 zero bytes.
Result<void> Header::encodeRLP19Kiv(rlp::Writer& w) const {
  return rlp::Encode(w, toRecord<hdr19val>(*this));
}
Result<void> Header::encodeRLP17Eth(rlp::Writer& w) const {
  return rlp::Encode(w, ethRecord(*this, true));
}
Result<void> Header::encodeRLPEth(rlp::Writer& w) const {
  return rlp::Encode(w, ethRecord(*this, false));
}

Result<void> Header::encodeRLPDefault(rlp::Writer& w) const {
  // Every present big integer is written, so they are checked before
  // anything is.
  for (const auto* v : {&Difficulty, &Number, &BaseFee, &ExtDataGasUsed, &BlockGasCost}) {
    // The writes below do not look at a result from WriteBigInt, so a negative value has to be
    // stopped here.
    if (negative(*v)) return Fail(rlp::ErrNegativeBigInt);
  }
  rlp::EncoderBuffer buf(&w);
  // Fields are known by position, so an absent one must still fill its slot. RLP also writes the
  // integer zero as the empty string, so absent and zero give the same bytes.
  auto big = [&](const std::optional<mpz_class>& v) {
    if (v) {
      buf.WriteBigInt(*v);
    } else {
      (void)buf.Write(rlp::EmptyString);
    }
  };
  // An absent hash becomes the empty string here, not the 32 zero bytes of encodeRLP19Kiv, so it
  // stays distinct from a present zero hash.
  auto hash = [&](const std::optional<ethcommon::Hash>& v) {
    if (v) {
      buf.WriteBytes(v->span());
    } else {
      (void)buf.Write(rlp::EmptyString);
    }
  };
  // Absent and zero look alike here too; withBlobGas reads an empty counter back as 0 for 22 to 24
  // items.
  auto uint = [&](const std::optional<uint64_t>& v) {
    if (v) {
      buf.WriteUint64(*v);
    } else {
      (void)buf.Write(rlp::EmptyString);
    }
  };

  // The 15 base items are written whatever their values, in the order that the decoders count on.
  size_t l = buf.List();
  buf.WriteBytes(ParentHash.span());
  buf.WriteBytes(UncleHash.span());
  buf.WriteBytes(Coinbase.span());
  buf.WriteBytes(Root.span());
  buf.WriteBytes(TxHash.span());
  buf.WriteBytes(ReceiptHash.span());
  buf.WriteBytes(Bloom.span());
  big(Difficulty);
  big(Number);
  buf.WriteUint64(GasLimit);
  buf.WriteUint64(GasUsed);
  buf.WriteUint64(Time);
  buf.WriteBytes(Extra);
  buf.WriteBytes(MixDigest.span());
  buf.WriteBytes(Nonce.span());

  // An optional field is written when it or any later one is present.
  const bool present[] = {BaseFee.has_value(),          ExtDataHash.has_value(),
                          ExtDataGasUsed.has_value(),   BlockGasCost.has_value(),
                          BlobGasUsed.has_value(),      ExcessBlobGas.has_value(),
                          ParentBeaconRoot.has_value(), WithdrawalsHash.has_value(),
                          RequestsHash.has_value()};
  // Index of the last present field, or -1 for a bare 15-item list; otherwise the list has 16 +
  // last items. With only ExtDataHash and BlobGasUsed set, last is 4 and 20 items are written,
  // with BaseFee, ExtDataGasUsed and BlockGasCost as empty strings.
  int last = -1;
  for (int i = 0; i < 9; ++i) {
    if (present[i]) last = i;
  }
  // Each number is the field's index in present, so a change of order there has to be made here as
  // well.
  if (last >= 0) big(BaseFee);
  if (last >= 1) hash(ExtDataHash);
  if (last >= 2) big(ExtDataGasUsed);
  if (last >= 3) big(BlockGasCost);
  if (last >= 4) uint(BlobGasUsed);
  if (last >= 5) uint(ExcessBlobGas);
  if (last >= 6) hash(ParentBeaconRoot);
  if (last >= 7) hash(WithdrawalsHash);
  if (last >= 8) hash(RequestsHash);
  // An RLP list header carries the length of its content, so the list is closed after its last
  // item and before the flush.
  buf.ListEnd(l);
  return buf.Flush();
}

// These three work from the fields alone, so for a decoded header they can differ from Hash, which
// uses the kept input.
Result<ethcommon::Hash> Header::Hash16() const { return rlpHash(toRecord<hdr16>(*this)); }
Result<ethcommon::Hash> Header::Hash19() const { return rlpHash(toRecord<hdr19val>(*this)); }
Result<ethcommon::Hash> Header::HashEth() const { return rlpHash(ethRecord(*this, false)); }

}  // namespace kiv::ethdata::core::types
