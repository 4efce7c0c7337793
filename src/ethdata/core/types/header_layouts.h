// The wire layouts of Header as plain records, coded by the registry's
// struct rules, and the conversions between them and Header. In the records
// a big integer is a reference (absent writes 0x80, reading always gives a
// value), a "nil" field reads 0x80 as absent, and a plain Hash or uint64
// must be present.
#ifndef KIV_ETHDATA_CORE_TYPES_HEADER_LAYOUTS_H_
#define KIV_ETHDATA_CORE_TYPES_HEADER_LAYOUTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "ethcommon/types.h"
#include "ethdata/core/types/header.h"

namespace kiv::ethdata::core::types {

using ethcommon::Address;
using ethcommon::Hash;
using bigRef = std::optional<mpz_class>;

// The fifteen base fields.
struct hdrBase {
  Hash ParentHash;
  Hash UncleHash;
  Address Coinbase;
  Hash Root;
  Hash TxHash;
  Hash ReceiptHash;
  // The type is written with its namespace because the member has the same name and hides it
  // inside the record.
  types::Bloom Bloom;
  // An absent integer and a zero both go out as 0x80, so the difference is lost on the wire: a
  // header without a Difficulty comes back with a present zero.
  bigRef Difficulty;
  bigRef Number;
  uint64_t GasLimit = 0;
  uint64_t GasUsed = 0;
  uint64_t Time = 0;
  std::vector<uint8_t> Extra;
  Hash MixDigest;
  BlockNonce Nonce;
};

// Takes the record type as a parameter so that each record can name its own inherited members. The
// calls sit inside the records' Fields() functions, where the record is already a complete type.
template <class S>
constexpr auto baseFields() {
  // The order of this tuple is the order of the items on the wire. Moving an entry changes the
  // encoding, and with it the hash, of each layout built on it.
  return std::tuple{
      rlp::Field("ParentHash", &S::ParentHash),   rlp::Field("UncleHash", &S::UncleHash),
      rlp::Field("Coinbase", &S::Coinbase),       rlp::Field("Root", &S::Root),
      rlp::Field("TxHash", &S::TxHash),           rlp::Field("ReceiptHash", &S::ReceiptHash),
      rlp::Field("Bloom", &S::Bloom),             rlp::Field("Difficulty", &S::Difficulty),
      rlp::Field("Number", &S::Number),           rlp::Field("GasLimit", &S::GasLimit),
      rlp::Field("GasUsed", &S::GasUsed),         rlp::Field("Time", &S::Time),
      rlp::Field("Extra", &S::Extra),             rlp::Field("MixDigest", &S::MixDigest),
      rlp::Field("Nonce", &S::Nonce),
  };
}

// Declares the record's field list: the base fields, then the given ones.
#define KIV_HDR_FIELDS(S, ...)                                          \
  static constexpr auto Fields() {                                      \
    return std::tuple_cat(baseFields<S>(), std::tuple{__VA_ARGS__});    \
  }

// The shortest layout, 15 items. Optional header fields have no place in it, so converting a
// header that has them leaves them out.
struct hdr15 : hdrBase {
  static constexpr auto Fields() { return baseFields<hdr15>(); }
};

// 16 items. The base fee is not marked optional, so the item is written even when the header has
// none, and the count stays at 16.
struct hdr16 : hdrBase {
  bigRef BaseFee;
  KIV_HDR_FIELDS(hdr16, rlp::Field("BaseFee", &hdr16::BaseFee))
};

// 17 items, base fee first. An absent ExtDataHash is written as the single byte 0x80 and read back
// as absent, so the count holds without the hash.
struct hdr17 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  KIV_HDR_FIELDS(hdr17, rlp::Field("BaseFee", &hdr17::BaseFee),
                 rlp::Field("ExtDataHash", &hdr17::ExtDataHash, "nil"))
};

// Also 17 items, with the last two swapped and the hash required. A tail of hash and fee 25 fails
// as hdr17, because the one byte 0x19 is no hash. With fee zero the last item is 0x80, which hdr17
// reads as an absent hash after taking the 32 bytes as a fee, provided they have no leading zero.
// Both records can then fit, and the order of trying them decides.
struct hdr17extfirst : hdrBase {
  Hash ExtDataHash;
  bigRef BaseFee;
  KIV_HDR_FIELDS(hdr17extfirst, rlp::Field("ExtDataHash", &hdr17extfirst::ExtDataHash),
                 rlp::Field("BaseFee", &hdr17extfirst::BaseFee))
};

// hdr17 with the gas counter added at the end, 18 items. An absent counter still takes its place
// as 0x80 and is read back as a present zero.
struct hdr18 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  KIV_HDR_FIELDS(hdr18, rlp::Field("BaseFee", &hdr18::BaseFee),
                 rlp::Field("ExtDataHash", &hdr18::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr18::ExtDataGasUsed))
};

// 18 items with the hash ahead of the fee. As the hash is plain, a header without one is written
// with 32 zero bytes here, where hdr18 writes 0x80.
struct hdr18extfirst : hdrBase {
  Hash ExtDataHash;
  bigRef BaseFee;
  bigRef ExtDataGasUsed;
  KIV_HDR_FIELDS(hdr18extfirst, rlp::Field("ExtDataHash", &hdr18extfirst::ExtDataHash),
                 rlp::Field("BaseFee", &hdr18extfirst::BaseFee),
                 rlp::Field("ExtDataGasUsed", &hdr18extfirst::ExtDataGasUsed))
};

// 19 items, one of three records with that count. This one lets the hash be absent.
struct hdr19 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  KIV_HDR_FIELDS(hdr19, rlp::Field("BaseFee", &hdr19::BaseFee),
                 rlp::Field("ExtDataHash", &hdr19::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr19::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr19::BlockGasCost))
};

// The 19-item record with the hash in front of the fee; the two integers after them stand where
// they do in hdr19.
struct hdr19extfirst : hdrBase {
  Hash ExtDataHash;
  bigRef BaseFee;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  KIV_HDR_FIELDS(hdr19extfirst, rlp::Field("ExtDataHash", &hdr19extfirst::ExtDataHash),
                 rlp::Field("BaseFee", &hdr19extfirst::BaseFee),
                 rlp::Field("ExtDataGasUsed", &hdr19extfirst::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr19extfirst::BlockGasCost))
};

// Same order as hdr19, but with a plain hash. The two encode alike while the hash is present and
// differ when it is absent: 0x80 in hdr19, a 0xa0 prefix and 32 zero bytes here. Choosing the
// wrong one for such a header changes its bytes and its hash.
struct hdr19val : hdrBase {
  bigRef BaseFee;
  Hash ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  KIV_HDR_FIELDS(hdr19val, rlp::Field("BaseFee", &hdr19val::BaseFee),
                 rlp::Field("ExtDataHash", &hdr19val::ExtDataHash),
                 rlp::Field("ExtDataGasUsed", &hdr19val::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr19val::BlockGasCost))
};

// 20 items. BlobGasUsed is plain, so a header without it is written as having zero, and decoding
// gives a present zero rather than an absent value.
struct hdr20 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  uint64_t BlobGasUsed = 0;
  KIV_HDR_FIELDS(hdr20, rlp::Field("BaseFee", &hdr20::BaseFee),
                 rlp::Field("ExtDataHash", &hdr20::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr20::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr20::BlockGasCost),
                 rlp::Field("BlobGasUsed", &hdr20::BlobGasUsed))
};

// 21 items, with both blob counters plain. Neither can be told absent from zero after a round trip
// through this record.
struct hdr21 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  uint64_t BlobGasUsed = 0;
  uint64_t ExcessBlobGas = 0;
  KIV_HDR_FIELDS(hdr21, rlp::Field("BaseFee", &hdr21::BaseFee),
                 rlp::Field("ExtDataHash", &hdr21::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr21::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr21::BlockGasCost),
                 rlp::Field("BlobGasUsed", &hdr21::BlobGasUsed),
                 rlp::Field("ExcessBlobGas", &hdr21::ExcessBlobGas))
};

// 22 items. The fields after BlockGasCost are references from this layout on, so a later field can
// be present while an earlier one is absent.
struct hdr22 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  // Unlike in hdr20 and hdr21, 0x80 is read as absent here. Since zero is also written 0x80, a
  // present zero comes back as absent, though it encodes to the same bytes again.
  std::optional<uint64_t> BlobGasUsed;
  std::optional<uint64_t> ExcessBlobGas;
  std::optional<Hash> ParentBeaconRoot;
  KIV_HDR_FIELDS(hdr22, rlp::Field("BaseFee", &hdr22::BaseFee),
                 rlp::Field("ExtDataHash", &hdr22::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr22::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr22::BlockGasCost),
                 rlp::Field("BlobGasUsed", &hdr22::BlobGasUsed, "nil"),
                 rlp::Field("ExcessBlobGas", &hdr22::ExcessBlobGas, "nil"),
                 rlp::Field("ParentBeaconRoot", &hdr22::ParentBeaconRoot, "nil"))
};

// 23 items. WithdrawalsHash follows ParentBeaconRoot in this family, whereas the Ethereum records
// place it right after the base fee.
struct hdr23 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  std::optional<uint64_t> BlobGasUsed;
  std::optional<uint64_t> ExcessBlobGas;
  std::optional<Hash> ParentBeaconRoot;
  std::optional<Hash> WithdrawalsHash;
  KIV_HDR_FIELDS(hdr23, rlp::Field("BaseFee", &hdr23::BaseFee),
                 rlp::Field("ExtDataHash", &hdr23::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr23::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr23::BlockGasCost),
                 rlp::Field("BlobGasUsed", &hdr23::BlobGasUsed, "nil"),
                 rlp::Field("ExcessBlobGas", &hdr23::ExcessBlobGas, "nil"),
                 rlp::Field("ParentBeaconRoot", &hdr23::ParentBeaconRoot, "nil"),
                 rlp::Field("WithdrawalsHash", &hdr23::WithdrawalsHash, "nil"))
};

// 24 items: the fifteen base fields and the nine optional ones. It is the one record here with a
// place for each field that the conversions copy, so none of them is left out.
struct hdr24 : hdrBase {
  bigRef BaseFee;
  std::optional<Hash> ExtDataHash;
  bigRef ExtDataGasUsed;
  bigRef BlockGasCost;
  std::optional<uint64_t> BlobGasUsed;
  std::optional<uint64_t> ExcessBlobGas;
  std::optional<Hash> ParentBeaconRoot;
  std::optional<Hash> WithdrawalsHash;
  std::optional<Hash> RequestsHash;
  KIV_HDR_FIELDS(hdr24, rlp::Field("BaseFee", &hdr24::BaseFee),
                 rlp::Field("ExtDataHash", &hdr24::ExtDataHash, "nil"),
                 rlp::Field("ExtDataGasUsed", &hdr24::ExtDataGasUsed),
                 rlp::Field("BlockGasCost", &hdr24::BlockGasCost),
                 rlp::Field("BlobGasUsed", &hdr24::BlobGasUsed, "nil"),
                 rlp::Field("ExcessBlobGas", &hdr24::ExcessBlobGas, "nil"),
                 rlp::Field("ParentBeaconRoot", &hdr24::ParentBeaconRoot, "nil"),
                 rlp::Field("WithdrawalsHash", &hdr24::WithdrawalsHash, "nil"),
                 rlp::Field("RequestsHash", &hdr24::RequestsHash, "nil"))
};

// The Ethereum order at 20 items, without the ExtDataHash, ExtDataGasUsed and BlockGasCost fields.
// The hashes and blob counters are plain, so each must be present when read, and an absent one is
// written as its zero value.
struct hdr20eth : hdrBase {
  bigRef BaseFee;
  Hash WithdrawalsHash;
  uint64_t BlobGasUsed = 0;
  uint64_t ExcessBlobGas = 0;
  Hash ParentBeaconRoot;
  KIV_HDR_FIELDS(hdr20eth, rlp::Field("BaseFee", &hdr20eth::BaseFee),
                 rlp::Field("WithdrawalsHash", &hdr20eth::WithdrawalsHash),
                 rlp::Field("BlobGasUsed", &hdr20eth::BlobGasUsed),
                 rlp::Field("ExcessBlobGas", &hdr20eth::ExcessBlobGas),
                 rlp::Field("ParentBeaconRoot", &hdr20eth::ParentBeaconRoot))
};

// hdr20eth with RequestsHash added at the end, 21 items. It shares that count with hdr21, so the
// count alone does not tell them apart.
struct hdr21eth : hdrBase {
  bigRef BaseFee;
  Hash WithdrawalsHash;
  uint64_t BlobGasUsed = 0;
  uint64_t ExcessBlobGas = 0;
  Hash ParentBeaconRoot;
  Hash RequestsHash;
  KIV_HDR_FIELDS(hdr21eth, rlp::Field("BaseFee", &hdr21eth::BaseFee),
                 rlp::Field("WithdrawalsHash", &hdr21eth::WithdrawalsHash),
                 rlp::Field("BlobGasUsed", &hdr21eth::BlobGasUsed),
                 rlp::Field("ExcessBlobGas", &hdr21eth::ExcessBlobGas),
                 rlp::Field("ParentBeaconRoot", &hdr21eth::ParentBeaconRoot),
                 rlp::Field("RequestsHash", &hdr21eth::RequestsHash))
};

// The Ethereum layout of 15 to 21 items: trailing absent fields are left
// out, an absent one before a present one is written 0x80.
struct hdrEth : hdrBase {
  // With a base fee and BlobGasUsed as the only ones present, 18 items are written: the fee is the
  // 16th, the missing WithdrawalsHash goes out as 0x80, and BlobGasUsed ends the list. A present
  // RequestsHash forces the full 21.
  bigRef BaseFee;
  std::optional<Hash> WithdrawalsHash;
  std::optional<uint64_t> BlobGasUsed;
  std::optional<uint64_t> ExcessBlobGas;
  std::optional<Hash> ParentBeaconRoot;
  std::optional<Hash> RequestsHash;
  KIV_HDR_FIELDS(hdrEth, rlp::Field("BaseFee", &hdrEth::BaseFee, "optional"),
                 rlp::Field("WithdrawalsHash", &hdrEth::WithdrawalsHash, "optional"),
                 rlp::Field("BlobGasUsed", &hdrEth::BlobGasUsed, "optional"),
                 rlp::Field("ExcessBlobGas", &hdrEth::ExcessBlobGas, "optional"),
                 rlp::Field("ParentBeaconRoot", &hdrEth::ParentBeaconRoot, "optional"),
                 rlp::Field("RequestsHash", &hdrEth::RequestsHash, "optional"))
};

#undef KIV_HDR_FIELDS

namespace layout {

// A record field from a header field: a plain value takes the header's
// value or zero, a reference is copied.
template <class T>
void put(T& dst, const std::optional<T>& src) {
  // An absent source gives the type's zero value, such as a hash of 32 zero bytes, so a plain
  // field loses the fact that nothing was set.
  dst = src ? *src : T{};
}
template <class T>
void put(std::optional<T>& dst, const std::optional<T>& src) {
  // Chosen by type deduction: with an optional destination the overload above would need T to be
  // both the optional and the type inside it, so it does not match.
  dst = src;
}

// A header field from a record field: a plain value becomes present, a
// reference is copied.
template <class T>
void take(std::optional<T>& dst, T&& src) {
  // T is deduced from both arguments, so src has to be an rvalue; an lvalue would make T a
  // reference here and the call would not compile. The result is present even when the value is
  // zero.
  dst = std::move(src);
}
template <class T>
void take(std::optional<T>& dst, std::optional<T>&& src) {
  // An absent source makes the header field absent too, which is how a "nil" item read as 0x80
  // reaches the header.
  dst = std::move(src);
}

}  // namespace layout

// Applies f(record field, header field) to each optional field the record
// has, in the header's order.
#define KIV_HDR_EACH_OPT(rec, h, f)                                                  \
  do {                                                                               \
    if constexpr (requires { rec.BaseFee; }) f(rec.BaseFee, h.BaseFee);              \
    if constexpr (requires { rec.ExtDataHash; }) f(rec.ExtDataHash, h.ExtDataHash);  \
    if constexpr (requires { rec.ExtDataGasUsed; })                                  \
      f(rec.ExtDataGasUsed, h.ExtDataGasUsed);                                       \
    if constexpr (requires { rec.BlockGasCost; }) f(rec.BlockGasCost, h.BlockGasCost); \
    if constexpr (requires { rec.BlobGasUsed; }) f(rec.BlobGasUsed, h.BlobGasUsed);  \
    if constexpr (requires { rec.ExcessBlobGas; })                                   \
      f(rec.ExcessBlobGas, h.ExcessBlobGas);                                         \
    if constexpr (requires { rec.ParentBeaconRoot; })                                \
      f(rec.ParentBeaconRoot, h.ParentBeaconRoot);                                   \
    if constexpr (requires { rec.WithdrawalsHash; })                                 \
      f(rec.WithdrawalsHash, h.WithdrawalsHash);                                     \
    if constexpr (requires { rec.RequestsHash; }) f(rec.RequestsHash, h.RequestsHash); \
  } while (0)

// The record R of a header's fields.
template <class R>
R toRecord(const Header& h) {
  // The base fields are copied one for one. A field added to hdrBase has to be added here and in
  // fromRecord as well, or it would go out with its default value.
  R r;
  r.ParentHash = h.ParentHash;
  r.UncleHash = h.UncleHash;
  r.Coinbase = h.Coinbase;
  r.Root = h.Root;
  r.TxHash = h.TxHash;
  r.ReceiptHash = h.ReceiptHash;
  r.Bloom = h.Bloom;
  r.Difficulty = h.Difficulty;
  r.Number = h.Number;
  r.GasLimit = h.GasLimit;
  r.GasUsed = h.GasUsed;
  r.Time = h.Time;
  r.Extra = h.Extra;
  r.MixDigest = h.MixDigest;
  r.Nonce = h.Nonce;
  // The member tests in the macro depend on R, so a field the record lacks makes its condition
  // false instead of failing to compile. Header fields without a place in R are dropped without an
  // error, which makes the choice of R matter.
  KIV_HDR_EACH_OPT(r, h, [](auto& dst, const auto& src) { layout::put(dst, src); });
  return r;
}

// A new header with a decoded record's fields; those the record lacks stay
// absent.
template <class R>
Header fromRecord(R&& r) {
  Header h;
  h.ParentHash = r.ParentHash;
  h.UncleHash = r.UncleHash;
  h.Coinbase = r.Coinbase;
  h.Root = r.Root;
  h.TxHash = r.TxHash;
  h.ReceiptHash = r.ReceiptHash;
  h.Bloom = r.Bloom;
  // The integers and Extra own heap memory and are moved, which leaves r spent. That holds for a
  // named record passed in as well, so a caller should not use it afterwards.
  h.Difficulty = std::move(r.Difficulty);
  h.Number = std::move(r.Number);
  h.GasLimit = r.GasLimit;
  h.GasUsed = r.GasUsed;
  h.Time = r.Time;
  h.Extra = std::move(r.Extra);
  h.MixDigest = r.MixDigest;
  h.Nonce = r.Nonce;
  // The macro passes the record field first, so source and destination swap places compared with
  // toRecord. A plain BlobGasUsed of 0 from hdr20 becomes a present zero in the header.
  KIV_HDR_EACH_OPT(r, h, [](auto& src, auto& dst) { layout::take(dst, std::move(src)); });
  // No layout tag or kept input is set here; the header carries just the decoded fields.
  return h;
}

#undef KIV_HDR_EACH_OPT

// The candidate decoders, each one layout (or, for 17 to 19 items, the
// layouts of that count in their order).
Result<Header> decode15(std::span<const uint8_t> data);
Result<Header> decode16(std::span<const uint8_t> data);
// Two records above have 17 items, as two have 18, and three have 19, so for these counts a
// failure of one layout does not yet mean that the input is bad.
Result<Header> decode17(std::span<const uint8_t> data);
Result<Header> decode18(std::span<const uint8_t> data);
Result<Header> decode19(std::span<const uint8_t> data);
Result<Header> decode20(std::span<const uint8_t> data);
Result<Header> decode21(std::span<const uint8_t> data);
Result<Header> decode22(std::span<const uint8_t> data);
Result<Header> decode23(std::span<const uint8_t> data);
Result<Header> decode24(std::span<const uint8_t> data);
// Shares its count with decode20, but the last item separates them: hdr20 ends in a uint64 of at
// most 8 bytes, hdr20eth in a 32-byte hash, so no input fits both.
Result<Header> decode20eth(std::span<const uint8_t> data);
// The same holds at 21 items, where hdr21 ends in two uint64 values and hdr21eth in two hashes.
Result<Header> decode21eth(std::span<const uint8_t> data);
Result<Header> decodeExt(std::span<const uint8_t> data, int count);
// The number of items of the list at the front of data.
Result<int> countFields(std::span<const uint8_t> data);

}  // namespace kiv::ethdata::core::types

#endif  // KIV_ETHDATA_CORE_TYPES_HEADER_LAYOUTS_H_
