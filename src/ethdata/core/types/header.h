// Header: a block header of the platform's Ethereum-compatible chains. One
// in-memory header serves every wire layout those chains have used: the
// 15-item header of early Ethereum, the 16-item one with a base fee, the
// extended layouts of 17 to 24 items (extra-data hash, the gas counters,
// then blob-gas, beacon-root, withdrawals and requests fields, with two
// orderings of the 17- to 19-item forms), and the Ethereum layouts of 20 and
// 21 items.
//
// Decoding finds the layout from the item count, trying candidate layouts
// in a fixed order, and keeps the exact input, so a decoded header hashes as
// the Keccak-256 of what was received. Headers built in memory encode and
// hash in a layout chosen from the layout tag or from which optional fields
// are present.
#ifndef KIV_ETHDATA_CORE_TYPES_HEADER_H_
#define KIV_ETHDATA_CORE_TYPES_HEADER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "errors/error.h"
#include "ethcommon/types.h"
#include "ethdata/core/types/block_nonce.h"
#include "ethdata/core/types/bloom.h"
#include "ethdata/rlp/rlp.h"

namespace kiv::ethdata::core::types {

// The layout tag of a header. Decoding 17, 18 or 19 items sets it; the
// Ethereum tags are only ever set by the owner of the header.
enum RLPFormat : uint8_t {
  RLPFormatUnknown = 0,
  RLPFormat15 = 15,
  RLPFormat16 = 16,
  RLPFormat17 = 17,
  RLPFormat18 = 18,
  RLPFormat19Kiv = 19,
  RLPFormat20 = 20,
  RLPFormat21 = 21,
  RLPFormat22 = 22,
  RLPFormat23 = 23,
  RLPFormat24 = 24,
  RLPFormat17Eth = 27,
  RLPFormat19Ptr = 29,
  RLPFormat20Eth = 30,
  RLPFormat21Eth = 31,
};

class Header {
 public:
  // The base fields: every layout starts with them, in this order.
  ethcommon::Hash ParentHash;
  ethcommon::Hash UncleHash;
  ethcommon::Address Coinbase;
  ethcommon::Hash Root;
  ethcommon::Hash TxHash;
  ethcommon::Hash ReceiptHash;
  types::Bloom Bloom;
  std::optional<mpz_class> Difficulty;
  std::optional<mpz_class> Number;
  uint64_t GasLimit = 0;
  uint64_t GasUsed = 0;
  uint64_t Time = 0;
  std::vector<uint8_t> Extra;
  ethcommon::Hash MixDigest;
  BlockNonce Nonce;

  // The optional fields, absent when not set.
  std::optional<mpz_class> BaseFee;
  std::optional<ethcommon::Hash> ExtDataHash;
  std::optional<mpz_class> ExtDataGasUsed;
  std::optional<mpz_class> BlockGasCost;
  std::optional<uint64_t> BlobGasUsed;
  std::optional<uint64_t> ExcessBlobGas;
  std::optional<ethcommon::Hash> ParentBeaconRoot;
  std::optional<ethcommon::Hash> WithdrawalsHash;
  std::optional<ethcommon::Hash> RequestsHash;

  // Reads the next value of the stream as DecodeHeader does.
  Result<void> DecodeRLP(rlp::Stream& s);
  // Writes the layout the tag names, else the one the fields call for; the
  // kept input plays no part. Negative big integers give ErrNegativeBigInt.
  Result<void> EncodeRLP(rlp::Writer& w) const;

  // The Keccak-256 of the kept input when there is one, else of the layout
  // the fields call for. A header that cannot be encoded has no hash: a
  // negative big integer in a field that layout writes gives
  // ErrNegativeBigInt.
  Result<ethcommon::Hash> Hash() const;
  // The hash of the 16-item, the 19-item (value extra-data hash) and the
  // Ethereum layout, whatever the tag says; they fail as Hash does.
  Result<ethcommon::Hash> Hash16() const;
  Result<ethcommon::Hash> Hash19() const;
  Result<ethcommon::Hash> HashEth() const;

  // A compact object with every field (absent ones as null) and "hash";
  // fails as Hash does.
  Result<std::string> MarshalJSON() const;
  // Reads the fields of an object as MarshalJSON writes it; keys that are
  // not fields, "hash" among them, are ignored. When the object changes any
  // field, the kept input and the layout tag are dropped, since they no
  // longer describe the fields.
  Result<void> UnmarshalJSON(std::string_view input);

  RLPFormat GetRLPFormat() const { return rlpFormat_; }
  void SetRLPFormat(RLPFormat f) { rlpFormat_ = f; }
  // The bytes the header was decoded from; empty for one built in memory.
  std::span<const uint8_t> RawRLP() const { return rawRLP_; }
  // Forgets the kept input and the layout tag.
  void ClearInternalFields();

  // Headers compare by their fields; the kept input and the tag are not
  // compared.
  friend bool operator==(const Header& a, const Header& b);

 private:
  friend Result<Header> DecodeHeader(std::span<const uint8_t> data);

  Result<void> encodeRLP16(rlp::Writer& w) const;
  Result<void> encodeRLP17(rlp::Writer& w) const;
  Result<void> encodeRLP17Eth(rlp::Writer& w) const;
  Result<void> encodeRLP18(rlp::Writer& w) const;
  Result<void> encodeRLP19Kiv(rlp::Writer& w) const;
  Result<void> encodeRLPEth(rlp::Writer& w) const;
  Result<void> encodeRLPDefault(rlp::Writer& w) const;

  std::vector<uint8_t> rawRLP_;
  RLPFormat rlpFormat_ = RLPFormatUnknown;
};

// Decodes a header in any of its layouts. Fails with "count fields: ..."
// for input that is not a list of well-formed items, "unsupported field
// count: N" for fewer than 15 or more than 24 items, and the decode error of
// the last candidate layout when none fits.
Result<Header> DecodeHeader(std::span<const uint8_t> data);

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_HEADER_H_
