/*
 * Chooses the wire layout in which a header is encoded and hashed. EncodeRLP follows the layout
 * tag first and falls back on which optional fields are present, while Hash prefers the bytes kept
 * from decoding. The per-layout work is left to the encodeRLP and Hash16, Hash19 and HashEth
 * methods.
 */
#include "ethdata/core/types/header.h"

#include "ethdata/core/types/hashing.h"
#include "ethdata/core/types/header_layouts.h"

namespace kiv::ethdata::core::types {
namespace {

// Which groups of optional fields are present; they choose the layout of a
// header built in memory.
struct Presence {
  bool extGas;  // ExtDataGasUsed or BlockGasCost
  bool ext;     // ExtDataHash, or either gas counter
  bool newer;   // a blob-gas, beacon-root, withdrawals or requests field
};

// BaseFee belongs to no group: a header with only that field set is decided by its number, or
// takes the default layout.
Presence presence(const Header& h) {
  Presence p;
  p.extGas = h.ExtDataGasUsed.has_value() || h.BlockGasCost.has_value();
  p.ext = p.extGas || h.ExtDataHash.has_value();
  p.newer = h.BlobGasUsed.has_value() || h.ExcessBlobGas.has_value() ||
            h.ParentBeaconRoot.has_value() || h.WithdrawalsHash.has_value() ||
            h.RequestsHash.has_value();
  return p;
}

// An absent Number does not count as zero, so such a header is not sent to the 16-item layout by
// this test.
bool numberIsZero(const Header& h) { return h.Number.has_value() && sgn(*h.Number) == 0; }

}  // namespace

Result<void> Header::DecodeRLP(rlp::Stream& s) {
  auto raw = s.Raw();
  if (!raw) return Fail(raw.error());
  auto h = DecodeHeader(*raw);
  // The header is replaced only after a full decode, so a failure leaves it as it was.
  if (!h) return Fail(h.error());
  *this = std::move(*h);
  return {};
}

Result<void> Header::EncodeRLP(rlp::Writer& w) const {
  switch (rlpFormat_) {
    case RLPFormat17:
      return encodeRLP17(w);
    case RLPFormat18:
      return encodeRLP18(w);
    case RLPFormat19Kiv:
      return encodeRLP19Kiv(w);
    case RLPFormat17Eth:
      return encodeRLP17Eth(w);
    case RLPFormat20Eth:
    case RLPFormat21Eth:
      return encodeRLPEth(w);
    // Tags without a case here, such as the RLPFormat19Ptr that decode19 can set, are treated like
    // an unknown tag.
    default:
      break;
  }
  Presence p = presence(*this);
  // BlockGasCost alone picks the 19-item layout and BlobGasUsed alone the Ethereum one. With both
  // set neither test holds, and the number decides.
  if (p.extGas && !p.newer) return encodeRLP19Kiv(w);
  if (p.newer && !p.ext) return encodeRLPEth(w);
  if (numberIsZero(*this)) return encodeRLP16(w);
  return encodeRLPDefault(w);
}

Result<ethcommon::Hash> Header::Hash() const {
  // The kept input wins over the fields, so a field changed after decoding does not show in the
  // hash until ClearInternalFields is called.
  if (!rawRLP_.empty()) return rlpHashBytes(rawRLP_);
  Presence p = presence(*this);
  // Number zero is tested before the gas counters here, so a header with ExtDataGasUsed set and
  // number zero hashes in the 16-item layout.
  if (numberIsZero(*this)) return p.newer && !p.ext ? HashEth() : Hash16();
  if (p.extGas && !p.newer) return Hash19();
  if (p.newer && !p.ext) return HashEth();
  return rlpHash(*this);
}

void Header::ClearInternalFields() {
  rawRLP_.clear();
  rlpFormat_ = RLPFormatUnknown;
}

// An absent optional field is not equal to one that holds zero.
bool operator==(const Header& a, const Header& b) {
  return a.ParentHash == b.ParentHash && a.UncleHash == b.UncleHash && a.Coinbase == b.Coinbase &&
         a.Root == b.Root && a.TxHash == b.TxHash && a.ReceiptHash == b.ReceiptHash &&
         a.Bloom == b.Bloom && a.Difficulty == b.Difficulty && a.Number == b.Number &&
         a.GasLimit == b.GasLimit && a.GasUsed == b.GasUsed && a.Time == b.Time &&
         a.Extra == b.Extra && a.MixDigest == b.MixDigest && a.Nonce == b.Nonce &&
         a.BaseFee == b.BaseFee && a.ExtDataHash == b.ExtDataHash &&
         a.ExtDataGasUsed == b.ExtDataGasUsed && a.BlockGasCost == b.BlockGasCost &&
         a.BlobGasUsed == b.BlobGasUsed && a.ExcessBlobGas == b.ExcessBlobGas &&
         a.ParentBeaconRoot == b.ParentBeaconRoot && a.WithdrawalsHash == b.WithdrawalsHash &&
         a.RequestsHash == b.RequestsHash;
}

}  // namespace kiv::ethdata::core::types
